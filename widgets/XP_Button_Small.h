#pragma once

#include "widgets/StripButton.h"

namespace quill {

// Strip button with the "XPBUTTONSMALL" skin: a small button, such as a browse button beside an
// edit.
class TXP_ButtonSmall : public TStripButton {
    Q_OBJECT
public:
    explicit TXP_ButtonSmall(QWidget* parent = nullptr)
        : TStripButton(QStringLiteral("XPBUTTONSMALL"), true, true, parent) {}
};

}  // namespace quill
