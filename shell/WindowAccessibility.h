#pragma once

namespace quill {

// Makes the skinned controls readable by a screen reader: each button, check box, radio box,
// list row, conversation entry, bubble and panel of the window gets an accessible role and a
// name taken from what it shows. Installed once per program; later calls do nothing.
void installSkinAccessibility();

}  // namespace quill
