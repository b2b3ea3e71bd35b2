/*
 * Builds the skin's fonts with pixel sizes, antialiasing and full hinting, after substituting
 * Liberation Sans for the layout faces once per process.
 */
#include "widgets/SkinFonts.h"

#include <QStringList>

namespace quill {

void installFontSubstitutions() {
    // The static initialiser runs the substitutions once; later calls only read the flag.
    static const bool installed = [] {
        for (const char* face : {"MS Sans Serif", "Arial", "Tahoma", "@Gulim", "Gulim"})
            QFont::insertSubstitution(QString::fromLatin1(face), QStringLiteral("Liberation Sans"));
        return true;
    }();
    (void)installed;
}

QFont skinFont(const QString& family, int pixelSize, bool bold) {
    installFontSubstitutions();
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

QFont defaultControlFont(bool bold) {
    return skinFont(QStringLiteral("MS Sans Serif"), 11, bold);
}

}  // namespace quill
