#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QProgressBar>
#include <QString>
#include <QTimer>
#include <memory>

#include "export/FrmEnterPass.h"
#include "link/KeyBag.h"

class QThread;

namespace quill {

// The password prompt of an encrypted backup: the archive prompt's window with a gauge. OK
// derives the backup's key on a worker thread, which takes seconds, while the gauge fills by
// the time the derivation is expected to take; a wrong password asks again, Cancel gives up.
class TFormBackupPass : public TFormEnterPass {
    Q_OBJECT
public:
    explicit TFormBackupPass(QWidget* mainWindow = nullptr);
    ~TFormBackupPass() override;

    QProgressBar* ProgressKey = nullptr;

    // Shows the prompt until `bag` is unlocked (true) or the user cancels (false).
    bool UnlockBackup(const QString& backupName, KeyBag& bag);
    // True while the key for the password last entered is being derived.
    [[nodiscard]] bool Deriving() const { return current_ != nullptr; }
    // Derivations still running, also cancelled ones that have not reached their next check.
    [[nodiscard]] qsizetype Running() const { return workers_.size(); }

private:
    struct Derivation;
    void startDerivation();
    void derivationDone(const std::shared_ptr<Derivation>& derivation);
    void setDeriving(bool deriving);

    QString backupName_;
    KeyBag* bag_ = nullptr;
    // Derivations still running, also those of a prompt that was closed while they ran; a
    // closed prompt's is cancelled and ends within milliseconds.
    QList<QThread*> workers_;
    QList<std::shared_ptr<Derivation>> running_;  // theirs, to be told to stop
    // The derivation whose result the prompt waits for; none while it waits for a password.
    std::shared_ptr<Derivation> current_;
    QTimer gaugeTimer_;
    QElapsedTimer elapsed_;
    double expectedSeconds_ = 1;
};

}  // namespace quill
