#pragma once

#include <QString>
#include <functional>

namespace quill {

// How a start of the program that found another one running hands its file over.
enum class HandOffOutcome {
    NothingToHand,  // no parameter, or it names no existing file: nothing is sent
    Delivered,      // the running program has handled the file (opened it, or failed to)
    NoAnswer,       // the running program did not answer in time, or ended before it did
    LockFreed,      // the running program ended before it was found: this start is the first
};

struct HandOffTimes {
    // How long a running program may take to show its window after it took the lock.
    int findMs = 10000;
    // How long it may go without answering while it handles the file; a password prompt it
    // shows meanwhile keeps answering, however long the user takes.
    int answerMs = 20000;
    // How often it is asked whether it still answers.
    int probeEveryMs = 1000;
};

// Sends `argument` (the first command-line parameter) as an absolute path to the running
// program's main window (found by class name and caption), when it names an existing file,
// and waits until the window has handled it. `takeLock` is asked while the window cannot be found,
// so that a start racing with the end of the running program becomes the first itself. `message`
// gets what went wrong for NothingToHand and NoAnswer. A NoAnswer can leave a sending thread
// behind: the caller ends the process without running static destructors.
HandOffOutcome HandOffToRunningInstance(const QString& argument, const QString& className,
                                        const QString& caption,
                                        const std::function<bool()>& takeLock, QString* message,
                                        const HandOffTimes& times = {});

}  // namespace quill
