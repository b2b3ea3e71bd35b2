#pragma once

#include "widgets/XP_CheckBox.h"

namespace quill {

// A radio box: a press checks it (a checked box stays checked), and checking it unchecks the
// radio boxes of the same GroupIndex that share its parent.
class TXP_RadioBox : public TXP_BoxBase {
    Q_OBJECT
public:
    explicit TXP_RadioBox(QWidget* parent = nullptr);

    [[nodiscard]] int GroupIndex() const { return groupIndex_; }
    void setGroupIndex(int value) { groupIndex_ = value; }
    void setChecked(bool value) override;

protected:
    void activate() override { setChecked(true); }
    QColor glyphTransparentColour() const override;

private:
    int groupIndex_ = 0;
};

}  // namespace quill
