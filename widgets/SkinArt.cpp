/*
 * Loads named skin pictures from the compiled-in resources and caches each by name. For a screen
 * ratio other than 1 it draws the whole set at that scale once and caches it per ratio. It also
 * turns one key colour of an image transparent.
 */
#include "widgets/SkinArt.h"

#include <QHash>
#include <QMutex>

#include "resources/Art.h"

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
        // A missing resource is cached too, as a null image, so it is looked up only once.
        it = cache.insert(name, image);
    }
    return *it;
}

QImage loadArt(const QString& name, qreal ratio) {
    if (ratio <= 0 || qFuzzyCompare(ratio, 1.0)) return loadArt(name);
    static QMutex mutex;
    static QHash<qint64, QHash<QString, QImage>> drawn;
    const QMutexLocker lock(&mutex);
    // Ratios come from screens (1.25, 1.5, 2, ...): keyed to a thousandth.
    const auto key = static_cast<qint64>(qRound64(ratio * 1000));
    auto set = drawn.find(key);
    // The first request at a ratio draws every piece, not only the one asked for; an unknown name
    // then gives value()'s null image.
    if (set == drawn.end()) {
        QHash<QString, QImage> pieces;
        for (auto& piece : art::drawAllArt(ratio)) {
            piece.image.setDevicePixelRatio(ratio);
            pieces.insert(piece.name, piece.image);
        }
        set = drawn.insert(key, pieces);
    }
    return set->value(name);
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
