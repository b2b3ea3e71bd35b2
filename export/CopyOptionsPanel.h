#pragma once

#include <QPoint>

#include "widgets/SkinPanel.h"

class QLabel;

namespace quill {

class TGauge;
class TLumSafeEdit;
class TXP_ButtonSmall;
class TXP_CheckBox;
class TXP_RadioBox;

// The copy options panel: the file type, the target path and an archive password, over the
// message area. It only holds and lays out its controls and lets the user drag it about inside
// its window by the panel itself, its labels or its bottom strip; the main window runs the
// controls' handlers.
class TPanelOption : public TSkinPanel {
    Q_OBJECT
public:
    static constexpr int kMaxPasswordLength = 20;

    explicit TPanelOption(QWidget* parent);

    QLabel* PanelOptionTitle = nullptr;
    QLabel* Label4 = nullptr;
    TXP_RadioBox* RadioBoxorbx = nullptr;
    TXP_RadioBox* RadioBoxtxt = nullptr;
    TXP_RadioBox* RadioBoxxls = nullptr;  // never shown
    // A web page with a folder of pictures beside it; offered wherever text is.
    TXP_RadioBox* RadioBoxhtml = nullptr;
    QLabel* Label1 = nullptr;
    TLumSafeEdit* Path = nullptr;  // read-only; its hint is always its text
    TXP_ButtonSmall* ButtonOpen = nullptr;
    QLabel* Label5 = nullptr;
    TXP_CheckBox* CheckBoxProtectByPass = nullptr;
    TGauge* GaugePassStrong = nullptr;  // lies around Password, which covers its middle
    TLumSafeEdit* Password = nullptr;
    QLabel* Label6 = nullptr;
    // Said in Label6's place when Ok finds the password box ticked and the edit empty.
    QLabel* LabelPasswordMissing = nullptr;
    TSkinPanel* sPanel1 = nullptr;  // the bottom strip under the Ok and Cancel buttons

    static constexpr const char* kPasswordMissingText =
        "Enter a password, or untick Protect By Password.";

    // Sets the target path and its hint.
    void setPathText(const QString& path);
    // Shows or hides the request for a password; while it shows, Label6 gives way to it.
    void setPasswordMissing(bool missing);
    [[nodiscard]] bool passwordMissingShown() const;

signals:
    // The panel was shown or hidden, whoever showed or hid it.
    void shownChanged(bool shown);
    // Escape inside the panel: the same as Cancel.
    void cancelRequested();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // Follows the mouse while the left button is held, staying inside the window.
    void PanelOptionMouseMove(QMouseEvent* event);

    QPoint grabOffset_;  // where the panel was taken, from its top-left corner
};

}  // namespace quill
