#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <functional>
#include <vector>

namespace quill::gallery {

// One labelled cell of a sheet.
struct Cell {
    QString label;
    QImage image;
};

// A sheet: rows of cells on `background`, each cell captioned below, a title above each row.
struct Row {
    QString title;
    QColor background;
    std::vector<Cell> cells;
};

QImage composeSheet(const std::vector<Row>& rows, int zoom);

// The sheets and pictures written by the gallery, by file name.
std::vector<std::pair<QString, QImage>> controlSheets();
std::vector<std::pair<QString, QImage>> artSheets();
QImage mainWindowMockup();
QImage passwordPromptMockup();
QImage conversationMockup();

}  // namespace quill::gallery
