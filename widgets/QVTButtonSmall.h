#pragma once

#include "widgets/StripButton.h"

namespace quill {

// Strip button with the "QVTBUTTONSMALL" skin: small glyph buttons, such as those of a title bar.
class TQVTButtonSmall : public TStripButton {
    Q_OBJECT
public:
    explicit TQVTButtonSmall(QWidget* parent = nullptr)
        : TStripButton(QStringLiteral("QVTBUTTONSMALL"), true, true, parent) {}
};

}  // namespace quill
