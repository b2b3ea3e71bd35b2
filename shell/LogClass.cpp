#include "shell/LogClass.h"

#include <cstdio>
#include <iomanip>
#include <locale>
#include <mutex>
#include <sstream>

#include "shell/ProfileFile.h"

namespace quill {

namespace {

std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<std::filesystem::path()>& workFolderSource() {
    static std::function<std::filesystem::path()> source;
    return source;
}

// The user's locale for dates and times; the classic one when the environment names a locale
// that is not installed.
std::locale userLocale() {
    try {
        return std::locale("");
    } catch (const std::runtime_error&) {
        return std::locale::classic();
    }
}

}  // namespace

void TLogClass::SetWorkFolderSource(std::function<std::filesystem::path()> source) {
    std::lock_guard lock(logMutex());
    workFolderSource() = std::move(source);
}

std::filesystem::path TLogClass::LogPath(const std::filesystem::path& workFolder) {
    if (workFolder.empty()) return std::filesystem::path("/") / kFileName;
    return workFolder / kFileName;
}

std::string TLogClass::TimeStamp(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    std::ostringstream out;
    out.imbue(userLocale());
    bool midnight = local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0;
    out << std::put_time(&local, midnight ? "%x" : "%x %X");
    return out.str();
}

void TLogClass::AppendLog(std::string_view text) {
    AppendLog(text, std::time(nullptr));
}

void TLogClass::AppendLog(std::string_view text, std::time_t moment) {
    std::string key = TimeStamp(moment);
    std::lock_guard lock(logMutex());
    std::filesystem::path folder =
        workFolderSource() ? workFolderSource()() : std::filesystem::path();
    const std::filesystem::path file = LogPath(folder);
    // A later entry of the same second gets a numbered key of its own instead of replacing the
    // earlier one: "<time stamp> #2", "#3", ...
    std::string unique = key;
    for (int n = 2; profileKeyExists(file, kSection, unique) && n < 10000; ++n)
        unique = key + " #" + std::to_string(n);
    writeProfileString(file, kSection, unique, text);
}

bool TLogClass::AppendLogNoThrow(std::string_view text) noexcept {
    try {
        AppendLog(text);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillsms: error log not written (%s): %.*s\n", e.what(),
                     static_cast<int>(text.size()), text.data());
        return false;
    }
}

}  // namespace quill
