// Long archive work of the main window: writing and unpacking run off the GUI thread while the
// window waits with the percentage on its status line.
#include "export/ArchiveWork.h"

#include <QGuiApplication>
#include <utility>

#include "common/BusyState.h"
#include "common/Error.h"
#include "platform/BackgroundWork.h"
#include "widgets/StatusLine.h"

namespace quill {

ArchiveWork::ArchiveWork(StatusLine& status, BusyState& busy, std::function<void()> finished)
    : status_(status), busy_(busy), finished_(std::move(finished)) {}

void ArchiveWork::RunArchiveWork(const QString& label, const Job& job) {
    if (archiveWorkRunning_) throw Error("Another archive is being written or opened");
    const StatusLine::Shown before = status_.Save();
    QString shown;
    archiveWorkRunning_ = true;
    busy_.Hold(BusyState::Holder::ArchiveWork);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    auto finish = [&] {
        QGuiApplication::restoreOverrideCursor();
        // Other work (an iPhone's read-out reported or ended meanwhile) keeps its own hold.
        busy_.Release(BusyState::Holder::ArchiveWork);
        archiveWorkRunning_ = false;
        // The status line had nothing else to say meanwhile: its earlier text comes back, a
        // failure still as a failure, which the next success replaces.
        if (status_.NotifierText() == shown) status_.Restore(before);
        if (finished_) finished_();
    };
    try {
        runWhileWaiting(job, [&](int percent) {
            status_.SetNotifierText(label + QStringLiteral(" %1%").arg(percent));
            shown = status_.NotifierText();
        });
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

}  // namespace quill
