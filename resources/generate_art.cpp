// Writes every picture of the program's skin as a PNG file into the folder it is given, and
// the desktop icons at every size into the second folder when one is given:
//   generate-art <skins folder> [<icons folder>]
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "resources/Art.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: generate-art <skins folder> [<icons folder>]\n");
        return 2;
    }
    const auto writeAll = [](const char* name, const std::vector<quill::art::ArtPiece>& pieces) {
        const QDir folder(QString::fromLocal8Bit(name));
        if (!folder.exists() && !QDir().mkpath(folder.path())) {
            std::fprintf(stderr, "generate-art: cannot create %s\n", name);
            return false;
        }
        for (const auto& piece : pieces) {
            const QString path = folder.filePath(piece.name + QStringLiteral(".png"));
            if (!piece.image.save(path, "PNG")) {
                std::fprintf(stderr, "generate-art: cannot write %s\n", qPrintable(path));
                return false;
            }
        }
        return true;
    };
    if (!writeAll(argv[1], quill::art::drawAllArt())) return 1;
    if (argc == 3 && !writeAll(argv[2], quill::art::drawAllIcons())) return 1;
    return 0;
}
