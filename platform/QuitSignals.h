#pragma once

#include <QObject>
#include <functional>

namespace quill {

// Runs `quit` on the thread of `context` (in its event loop) when the program gets SIGTERM,
// SIGINT or SIGHUP, so that a program the session ends closes as its user would close it. Only
// one set of handlers exists per process; a later call replaces the earlier one.
void onQuitSignals(QObject* context, std::function<void()> quit);

}  // namespace quill
