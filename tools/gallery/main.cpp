// Renders the skinned controls in every state and every picture of the skin into PNG files,
// so the look can be checked without a display:
//   QT_QPA_PLATFORM=offscreen gallery <folder>
#include <QApplication>
#include <QDir>
#include <cstdio>

#include "tools/gallery/Sheets.h"
#include "widgets/SkinFonts.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The windows give their controls the platform's default control font.
    QApplication::setFont(quill::defaultControlFont());
    if (argc != 2) {
        std::fprintf(stderr, "usage: gallery <output folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "gallery: cannot create %s\n", argv[1]);
        return 1;
    }
    using namespace quill::gallery;
    auto files = controlSheets();
    for (auto& sheet : artSheets())
        files.push_back(std::move(sheet));
    const QImage mainWindow = mainWindowMockup();
    files.emplace_back("window-main", mainWindow);
    // Close-ups of the places where pieces meet, four times enlarged.
    const auto closeUp = [](const QImage& image, const QRect& area) {
        const QImage part = image.copy(area);
        return part.scaled(part.size() * 4);
    };
    files.emplace_back("window-main-x4-corner", closeUp(mainWindow, QRect(0, 0, 160, 100)));
    files.emplace_back("window-main-x4-title-buttons", closeUp(mainWindow, QRect(600, 0, 106, 60)));
    files.emplace_back("window-main-x4-list", closeUp(mainWindow, QRect(200, 40, 300, 120)));
    files.emplace_back("window-main-x4-bottom", closeUp(mainWindow, QRect(0, 400, 200, 76)));
    files.emplace_back("window-password", passwordPromptMockup());
    files.emplace_back("window-conversation", conversationMockup());
    for (const auto& [name, image] : files) {
        const QString path = folder.filePath(name + QStringLiteral(".png"));
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
