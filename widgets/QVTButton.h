#pragma once

#include "widgets/StripButton.h"

namespace quill {

// Strip button with the "QVTBUTTON" skin: draws its caption only, on a skin for larger buttons.
class TQVTButton : public TStripButton {
    Q_OBJECT
public:
    explicit TQVTButton(QWidget* parent = nullptr)
        : TStripButton(QStringLiteral("QVTBUTTON"), true, false, parent) {}
};

}  // namespace quill
