#include "widgets/StatusLine.h"

#include <utility>

#include "widgets/SkinPanel.h"

namespace quill {

StatusLine::StatusLine(TSkinPanel* notifier, LogSink log)
    : Notifier(notifier), log_(std::move(log)) {}

void StatusLine::SetNotifierText(const QString& text) {
    QString shown = text;
    if (shown.size() > kStatusLimit) {
        // Never keep half of a character that takes two code units.
        const qsizetype cut =
            shown[kStatusLimit - 1].isHighSurrogate() ? kStatusLimit - 1 : kStatusLimit;
        shown = shown.left(cut) + QStringLiteral("...");
    }
    Notifier->setCaption(shown);
    Notifier->setToolTip(QString());
    failureShown_ = false;
    Notifier->repaint();
}

void StatusLine::ShowOutcome(const QString& text, const QString& detail) {
    SetNotifierText(text);
    Notifier->setToolTip(detail.isEmpty() ? text : detail);
}

void StatusLine::ClearFailureNotice(const QString& text) {
    if (failureShown_) SetNotifierText(text);
}

void StatusLine::ReportFailure(const char* label, const QString& what, const std::exception& e) {
    ReportFailure(label, what, std::string(e.what()));
}

void StatusLine::ReportFailure(const char* label, const QString& what, const std::string& reason) {
    log_(label + reason);
    const QString said = QString::fromUtf8(reason);
    ShowFailure(what.isEmpty() ? said : what + QStringLiteral(": ") + said);
}

void StatusLine::ShowFailure(const QString& text) {
    ShowOutcome(text);
    failureShown_ = true;
}

QString StatusLine::NotifierText() const {
    return Notifier->Caption();
}

StatusLine::Shown StatusLine::Save() const {
    return {NotifierText(), Notifier->toolTip(), failureShown_};
}

void StatusLine::Restore(const Shown& shown) {
    SetNotifierText(shown.text);
    Notifier->setToolTip(shown.tip);
    failureShown_ = shown.failure;
}

}  // namespace quill
