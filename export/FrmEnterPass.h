#pragma once

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QString>

namespace quill {

class TLumSafeEdit;
class TQVTButton;
class TQVTButtonSmall;

// The password prompt of an archive: a small borderless skinned window shown modally over the
// main window. OK (or Enter in the edit) keeps the typed text in EnteredPassword; Cancel and the
// title bar's close button set Cancelled. Closed any other way (the window system's close
// command), it leaves Cancelled false, so the caller tries the last entry again. The edit keeps
// its text between showings.
class TFormEnterPass : public QDialog {
    Q_OBJECT
public:
    explicit TFormEnterPass(QWidget* mainWindow = nullptr);

    bool Cancelled = false;
    QString EnteredPassword;
    QString PromptText;
    // The help file the help button opens.
    QString HelpFile;

    QLabel* LabelDecryptResult = nullptr;
    QLabel* Label1 = nullptr;
    TLumSafeEdit* Password = nullptr;
    TQVTButton* ButtonEnterPass = nullptr;
    TQVTButton* CloseButton = nullptr;
    TQVTButtonSmall* QVTButtonSmall1 = nullptr;  // minimise
    TQVTButtonSmall* QVTButtonSmall3 = nullptr;  // help
    TQVTButtonSmall* QVTButtonSmall2 = nullptr;  // close, as Cancel

    void ButtonEnterPassClick();
    void CloseButtonClick();
    void PasswordKeyPress(QChar& key);

    // The window's background: its colour and the skinned title bar and frame.
    // At another `ratio` in device pixels (its devicePixelRatio set), from the art drawn at
    // that ratio.
    [[nodiscard]] static QImage renderFrame(QSize size, qreal ratio = 1);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QImage frame_;
};

}  // namespace quill
