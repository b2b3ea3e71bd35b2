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
// At another `scale` (a screen's device pixels per pixel) each picture is drawn anew at that
// scale: a piece of w x h pixels has round(w x scale) x round(h x scale) device pixels, a strip
// of n frames n times its frame's, and the columns and rows that are stretched where they are
// used keep their one pixel across.
std::vector<ArtPiece> drawAllArt(qreal scale = 1);

// The program's icon for the desktop (menus, task bar), `size` pixels square: a phone with a
// speech bubble on a tile in the window's colours.
QImage applicationIcon(int size);
// The icon of .orbx archives in the file manager: the speech bubble with a padlock.
QImage archiveIcon(int size);

// The sizes the desktop's icon theme is given, in pixels.
inline constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
// Both icons at every size, named "<icon name>-<size>" (quillsms-48, application-x-qsmsorbx-48),
// as the install copies them into the icon theme.
std::vector<ArtPiece> drawAllIcons();

}  // namespace quill::art
