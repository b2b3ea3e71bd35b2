#pragma once

#include "widgets/StripButton.h"

namespace quill {

// Strip button with the "QVTBUTTONLIST" skin: page buttons; a click does not move the keyboard
// focus.
class TQVTButtonList : public TStripButton {
    Q_OBJECT
public:
    explicit TQVTButtonList(QWidget* parent = nullptr)
        : TStripButton(QStringLiteral("QVTBUTTONLIST"), false, true, parent) {}
};

}  // namespace quill
