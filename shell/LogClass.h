#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quill {

// The error log: entries in section "Error Log" of the file "apcesp.cnt" in the working folder,
// each keyed by the local date and time of writing. An entry written within the same second as
// an earlier one is kept beside it, its key numbered ("<time stamp> #2").
class TLogClass {
public:
    TLogClass() = delete;

    static constexpr std::string_view kFileName = "apcesp.cnt";
    static constexpr std::string_view kSection = "Error Log";

    // Where the working folder comes from; it is asked at every write, so the log always goes
    // to the folder the program is using at that moment.
    static void SetWorkFolderSource(std::function<std::filesystem::path()> source);

    // Appends one entry. Writes from several threads are serialised. Throws quill::Error naming
    // the file when the entry cannot be written.
    static void AppendLog(std::string_view text);
    // The same, as if written at that moment.
    static void AppendLog(std::string_view text, std::time_t moment);

    // AppendLog for the error traps of the program: a log that cannot be written must never
    // end the program, so its failure goes to standard error instead. Returns false then.
    static bool AppendLogNoThrow(std::string_view text) noexcept;

    // The entry key for a moment: the locale's short date, a blank and its long time; the time
    // is left out at exactly midnight.
    static std::string TimeStamp(std::time_t moment);

    // The log file for a working folder (the file at the root when no folder is known yet).
    static std::filesystem::path LogPath(const std::filesystem::path& workFolder);
};

}  // namespace quill
