#pragma once

#include <QImage>
#include <QString>
#include <vector>

namespace quill::art {

struct ArtPiece {
    QString name;  // resource name, also the file name without ".png"
    QImage image;
};

// Draws every picture the program carries, in a fixed order. The result depends on nothing
// but this code, so the committed PNG files can be made again at any time.
std::vector<ArtPiece> drawAllArt();

}  // namespace quill::art
