// What the two benchmarks of the window's device read-out share: the serial they report, the
// wait on the window, the connector's report, the tool's noted moments and the process's time.
#pragma once

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/LinkFrame.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"

namespace quill::bench {

using Clock = std::chrono::steady_clock;

inline const std::string kSerial = "00008030-001A2B3C4D5E6F70";

inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs the window's events until the condition holds (false after `limit`). The wait sleeps
// until the window has something to do, woken now and then by a timer: a loop that spins would
// take a core from the tool and the window's threads.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::minutes limit = std::chrono::minutes(10)) {
    QDeadlineTimer deadline(limit);
    QTimer wake;
    wake.start(5);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A window over `work`, its settings there, no connector of its own (the benchmark reports for
// it) and `backupTool` as the device backup tool.
inline TFormMain::Options windowOptions(const std::filesystem::path& work, const char* backupTool) {
    TFormMain::Options options;
    options.workFolder = work;
    options.settingsFile = toQString(work / "settings.ini");
    options.connectorProgram = QStringLiteral("/bin/true");
    options.backupTool = QString::fromUtf8(backupTool);
    return options;
}

// Hands the window a report of the connector, as the window link would.
inline void report(TFormMain& form, const std::string& text) {
    WindowMessage message;
    message.message = WM_COPYDATA;
    message.data = QByteArray::fromStdString(text) + QByteArray(1, '\0');
    form.WMCopyData(message);
}

// The moment the stand-in tool noted as `what` in its file of times (QUILL_STANDIN_TIMES); the
// clock's zero when it noted none.
inline Clock::time_point toolNoted(const std::filesystem::path& times, const std::string& what) {
    std::ifstream in(times);
    long long ns = 0;
    std::string noted;
    Clock::time_point at{};
    while (in >> ns >> noted)
        if (noted == what) at = Clock::time_point(std::chrono::nanoseconds(ns));
    return at;
}

// The processor time of this process so far (user and system), in seconds.
inline double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return cpuOf(usage);
}

inline double median(const std::vector<double>& values) {
    return percentile(values, 0.5);
}

}  // namespace quill::bench
