#include "export/FrmBackupPass.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>

#include "link/BackupCrypto.h"
#include "widgets/LumEdits.h"
#include "widgets/QVTButton.h"

namespace quill {

namespace {

// Seconds for `rounds` of PBKDF2 with this machine's speed, measured on a small run.
double expectedSeconds(std::uint32_t sha256Rounds, std::uint32_t sha1Rounds) {
    constexpr std::uint32_t kSample = 20000;
    QElapsedTimer t;
    t.start();
    (void)pbkdf2Sha256("sample", "salt", kSample);
    const double per256 = std::max<qint64>(t.nsecsElapsed(), 1) / 1e9 / kSample;
    t.restart();
    (void)pbkdf2Sha1("sample", "salt", kSample);
    const double per1 = std::max<qint64>(t.nsecsElapsed(), 1) / 1e9 / kSample;
    return std::max(0.05, per256 * sha256Rounds + per1 * sha1Rounds);
}

QString prompt(const QString& name, const QString& line) {
    return QStringLiteral("Backup ") + name + QStringLiteral("\r\n") + line;
}

}  // namespace

// One derivation: a copy of the bag that the worker unlocks. The prompt takes the result only
// from the derivation it started last.
struct TFormBackupPass::Derivation {
    KeyBag bag;
    QString password;
    std::atomic<bool> unlocked{false};
    std::atomic<bool> cancel{false};  // set when nobody waits for the result any more
    std::string error;
};

TFormBackupPass::TFormBackupPass(QWidget* mainWindow) : TFormEnterPass(mainWindow) {
    setObjectName(QStringLiteral("FormBackupPass"));
    ProgressKey = new QProgressBar(this);
    ProgressKey->setObjectName(QStringLiteral("ProgressKey"));
    ProgressKey->setGeometry(136, 136, 233, 12);
    ProgressKey->setRange(0, 100);
    ProgressKey->setTextVisible(false);
    ProgressKey->hide();

    // OK starts the derivation instead of closing the prompt.
    disconnect(ButtonEnterPass, &TQVTButton::clicked, this, nullptr);
    connect(ButtonEnterPass, &TQVTButton::clicked, this, &TFormBackupPass::startDerivation);

    gaugeTimer_.setInterval(100);
    connect(&gaugeTimer_, &QTimer::timeout, this, [this] {
        const double part = elapsed_.elapsed() / 1000.0 / expectedSeconds_;
        ProgressKey->setValue(std::min(99, int(part * 100)));
    });
}

TFormBackupPass::~TFormBackupPass() {
    // Every derivation still running is told to stop; each looks at its flag every few
    // milliseconds, so the wait is no longer than that.
    for (const std::shared_ptr<Derivation>& d : running_)
        d->cancel = true;
    for (QThread* worker : workers_) {
        worker->wait();
        delete worker;
    }
}

bool TFormBackupPass::UnlockBackup(const QString& backupName, KeyBag& bag) {
    backupName_ = backupName;
    bag_ = &bag;
    PromptText = prompt(backupName, QStringLiteral("Encrypted Backup, Please Enter Its Password."));
    Password->clear();
    setDeriving(false);
    Cancelled = false;
    exec();
    // A derivation still running when the prompt closed (Cancel) is stopped; its result is not
    // taken, and the next showing does not wait for it.
    if (current_) current_->cancel = true;
    current_.reset();
    setDeriving(false);
    bag_ = nullptr;
    return !Cancelled && bag.unlocked();
}

void TFormBackupPass::setDeriving(bool deriving) {
    Password->setEnabled(!deriving);
    ButtonEnterPass->setEnabled(!deriving);
    ProgressKey->setVisible(deriving);
    if (deriving) {
        ProgressKey->setValue(0);
        elapsed_.start();
        gaugeTimer_.start();
    } else {
        gaugeTimer_.stop();
    }
}

void TFormBackupPass::startDerivation() {
    if (!bag_ || current_) return;
    auto derivation = std::make_shared<Derivation>();
    derivation->bag = *bag_;
    derivation->password = Password->text();
    expectedSeconds_ =
        expectedSeconds(bag_->hasSha256Step() ? bag_->sha256Rounds() : 0, bag_->sha1Rounds());
    current_ = derivation;
    LabelDecryptResult->setText(prompt(backupName_, QStringLiteral("Checking the password..."))
                                    .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    setDeriving(true);

    QThread* worker = QThread::create([derivation] {
        try {
            derivation->unlocked =
                derivation->bag.unlock(derivation->password.toStdString(), {}, &derivation->cancel);
        } catch (const std::exception& e) {
            derivation->error = e.what();
        }
    });
    workers_.append(worker);
    running_.append(derivation);
    connect(worker, &QThread::finished, this, [this, worker, derivation] {
        workers_.removeOne(worker);
        running_.removeOne(derivation);
        worker->deleteLater();
        derivationDone(derivation);
    });
    worker->start();
}

void TFormBackupPass::derivationDone(const std::shared_ptr<Derivation>& derivation) {
    if (derivation != current_ || !isVisible()) return;
    current_.reset();
    setDeriving(false);
    ProgressKey->setValue(100);
    if (derivation->unlocked) {
        *bag_ = std::move(derivation->bag);
        accept();
        return;
    }
    PromptText = prompt(backupName_, derivation->error.empty()
                                         ? QStringLiteral("Wrong Password, Please Reenter.")
                                         : QString::fromStdString(derivation->error));
    LabelDecryptResult->setText(
        QString(PromptText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    Password->clear();
    Password->setFocus();
}

}  // namespace quill
