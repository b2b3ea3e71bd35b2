/*
 * Checks a radio box and clears any checked sibling with the same group index under the same
 * parent.
 */
#include "widgets/XP_RadioBox.h"

#include "widgets/SkinArt.h"

namespace quill {

TXP_RadioBox::TXP_RadioBox(QWidget* parent) : TXP_BoxBase(QStringLiteral("XPRADIOBOX"), parent) {
    refresh();
}

void TXP_RadioBox::setChecked(bool value) {
    TXP_BoxBase::setChecked(value);
    // Unchecking returns here, so the recursive sibling->setChecked(false) calls never cascade any
    // further.
    if (!value || !parentWidget()) return;
    for (auto* sibling : parentWidget()->findChildren<TXP_RadioBox*>(Qt::FindDirectChildrenOnly))
        if (sibling != this && sibling->GroupIndex() == groupIndex_ && sibling->Checked())
            sibling->setChecked(false);
}

QColor TXP_RadioBox::glyphTransparentColour() const {
    return kRadioTransparent;
}

}  // namespace quill
