#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <functional>

namespace quill {

// Runs `work` on a thread of its own while the calling thread goes on with its events (paints,
// timers, messages of other programs), and returns once the work has ended, rethrowing what it
// threw. The work tells its progress through the function it is given (a fraction from 0 to 1,
// cheap to call from the worker); `onPercent` then hears the whole percentage on the calling
// thread, a few times a second and only when it changed. While it waits, the user's clicks and
// keys are refused (see RefuseUserInput). When the program is told to quit meanwhile, the call
// still returns only after the work has ended.
void runWhileWaiting(const std::function<void(const std::function<void(double)>& progress)>& work,
                     const std::function<void(int percent)>& onPercent);

// While it lives, mouse presses and releases, double clicks, keys, shortcuts, context menus
// and drops anywhere in the program are eaten: a control does not react to them. Moving the
// mouse and turning the wheel still work, and so does a modal window that comes up meanwhile.
class RefuseUserInput : public QObject {
public:
    RefuseUserInput();
    ~RefuseUserInput() override;
    RefuseUserInput(const RefuseUserInput&) = delete;
    RefuseUserInput& operator=(const RefuseUserInput&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The modal window that was up when the refusal began, if any.
    QPointer<QWindow> modalAtStart_;
};

}  // namespace quill
