// Writes every picture of the program's skin as a PNG file into the folder it is given:
//   generate-art <folder>
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "resources/Art.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: generate-art <output folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "generate-art: cannot create %s\n", argv[1]);
        return 1;
    }
    for (const auto& piece : quill::art::drawAllArt()) {
        const QString path = folder.filePath(piece.name + QStringLiteral(".png"));
        if (!piece.image.save(path, "PNG")) {
            std::fprintf(stderr, "generate-art: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
