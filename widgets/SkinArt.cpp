#include "widgets/SkinArt.h"

#include <QHash>

// Registers the art compiled into this static library; referencing it here also keeps the
// linker from dropping it.
static void initArtResources() {
    Q_INIT_RESOURCE(art);
}

namespace quill {

QImage loadArt(const QString& name) {
    static const bool registered = [] {
        initArtResources();
        return true;
    }();
    (void)registered;
    static QHash<QString, QImage> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        QImage image(QStringLiteral(":/skins/%1.png").arg(name));
        if (!image.isNull()) image = image.convertToFormat(QImage::Format_ARGB32);
        it = cache.insert(name, image);
    }
    return *it;
}

QImage withTransparentColour(const QImage& image, const QColor& key) {
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb keyRgb = key.rgb() & 0xFFFFFF;
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x)
            if ((line[x] & 0xFFFFFF) == keyRgb && qAlpha(line[x]) == 255) line[x] = 0;
    }
    return result;
}

}  // namespace quill
