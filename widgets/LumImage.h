#pragma once

#include <QLabel>
#include <QMenu>

namespace quill {

// The windows' decorative pictures and pop-up menus: the toolkit's own controls, unchanged.
using TLumImage = QLabel;
using TLumPopupMenu = QMenu;

}  // namespace quill
