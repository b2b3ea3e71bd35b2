#pragma once

#include <QString>
#include <exception>
#include <string>

#include "common/LogSink.h"

namespace quill {

class TSkinPanel;

// The window's status line, the panel `Notifier`: what the program is doing and how something
// the user asked for ended. Every part that reports to the user is given this, not the window.
class StatusLine {
public:
    static constexpr int kStatusLimit = 46;

    // `notifier` shows the texts; `log` takes the entries of ReportFailure.
    StatusLine(TSkinPanel* notifier, LogSink log);

    // Texts over 46 characters are cut to 46 and "..." is added. Shown at once, also while the
    // window goes on with long work.
    void SetNotifierText(const QString& text);
    [[nodiscard]] QString NotifierText() const;
    // How something the user asked for ended: the short reason of a failure or the result of a
    // success ("Saved to ..."), which replaces what an earlier failure said. The tooltip holds
    // the whole text, or `detail` when given.
    void ShowOutcome(const QString& text, const QString& detail = {});
    // A failure: logged as `label` + the error's message, and shown through ShowOutcome as
    // "<what>: <message>" (the message alone when `what` is empty).
    void ReportFailure(const char* label, const QString& what, const std::exception& e);
    void ReportFailure(const char* label, const QString& what, const std::string& reason);
    // A failure already logged: its short reason through ShowOutcome.
    void ShowFailure(const QString& text);
    // After a success that has no word of its own: replaces the reason of a failure that the
    // status line still shows by `text`, and leaves any other status as it is.
    void ClearFailureNotice(const QString& text);

    // What the status line shows, to be put back after work that showed its progress there: a
    // failure comes back as a failure, which the next success replaces.
    struct Shown {
        QString text, tip;
        bool failure = false;
    };
    [[nodiscard]] Shown Save() const;
    void Restore(const Shown& shown);

private:
    TSkinPanel* Notifier;
    LogSink log_;
    // The status line shows the reason of a failure.
    bool failureShown_ = false;
};

}  // namespace quill
