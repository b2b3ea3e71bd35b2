#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/BackupFolder.h"
#include "link/BackupReader.h"
#include "store/MessageReader.h"

namespace quill::cli {

// Wrong arguments: the program prints the command's usage and exits with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A missing or wrong password: the program prints the message and exits with 3.
class PasswordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One command of quillsms-cli. `run` gets the arguments behind the command's name and returns
// the exit code; it throws UsageError for wrong arguments and quill::Error for failures (exit 1).
struct Command {
    std::string_view name;
    std::string_view usage;    // the arguments, after "quillsms-cli <name>"
    std::string_view summary;  // one line for --help
    int (*run)(const std::vector<std::string>& args);
};

int runExtract(const std::vector<std::string>& args);
int runArchive(const std::vector<std::string>& args);
int runOpen(const std::vector<std::string>& args);
int runText(const std::vector<std::string>& args);
int runList(const std::vector<std::string>& args);
int runExport(const std::vector<std::string>& args);
int runPull(const std::vector<std::string>& args);
int runSearch(const std::vector<std::string>& args);

// Reads the messages of the two databases, opened read-only, through `read` (which builds the
// conversations or streams them). A missing address book means no contacts (a warning); a
// message database that cannot be read is an error (quill::Error). `unreadable` tells
// afterwards how many messages could not be decoded, for a warning.
using MessageRead = std::function<RebuildResult(const std::optional<std::filesystem::path>& book,
                                                const LogSink& log)>;
void readMessages(const std::filesystem::path& messages, const std::filesystem::path& addressBook,
                  const MessageRead& read, const std::function<std::size_t()>& unreadable);

// The user's time separator for the date texts, from the LC_TIME locale.
[[nodiscard]] std::string timeSeparator();

// The arguments of a command that reads a backup folder: "--password-stdin" reads the
// password of an encrypted backup from the first line of standard input.
// With `withAttachments`, "--attachments" is taken as well.
struct BackupArguments {
    std::vector<std::string> positional;
    std::optional<std::string> password;
    bool attachments = false;
};
BackupArguments parseBackupArguments(const std::vector<std::string>& args,
                                     bool withAttachments = false);

// A backup folder opened for reading: its reader, and the key bag the reader uses.
struct OpenedBackup {
    std::unique_ptr<KeyBag> keys;
    std::unique_ptr<BackupReader> reader;
};
// Opens a backup folder of any layout, unlocking an encrypted one with the password, and with
// `printDescription` first prints its layout and iOS version. Throws PasswordError for a
// missing or wrong password.
OpenedBackup openBackupFolder(const std::filesystem::path& backup,
                              const std::optional<std::string>& password, bool printDescription);

// Reads the two databases of a backup folder of any layout into `out` (sdb.orb, sab.orb), as
// openBackupFolder opens it.
ExtractedDatabases readBackupFolder(const std::filesystem::path& backup,
                                    const std::filesystem::path& out,
                                    const std::optional<std::string>& password,
                                    bool printDescription);

// Copies every file the messages of the message database refer to out of the opened backup to
// `attachments` (paths as in the database, without "~/") and prints how many were written and
// how many the backup lacks. Throws quill::Error when the folder cannot be made.
void copyMessageAttachments(OpenedBackup& backup, const std::filesystem::path& messageDb,
                            const std::filesystem::path& attachments);

// Refuses (UsageError) a place to write that is the backup folder or lies inside it: a backup
// is only ever read. `place` need not exist yet; symbolic links and other spellings of the
// backup are seen through.
void checkOutsideBackup(const std::filesystem::path& place, const std::filesystem::path& backup,
                        std::string_view what);

// Prints a warning line on standard error: "quillsms-cli: warning: " + text.
void warn(const std::string& text);

// A line of the error log as a sentence for the user: the log's labels give way to what
// happened ("TSQLiteDatabase.Create, utf8FileName:x/sms.dbFailed to open ..." becomes "Cannot
// open the database x/sms.db: ...").
[[nodiscard]] std::string describeLogLine(std::string_view line);
// warn(describeLogLine(line)): the log sink of the commands.
void warnLogLine(const std::string& line);

// A name made safe for one field of a tab-separated line on a terminal: backslash, tab, line
// feed and carriage return are written as two characters each (a backslash and one of "\\",
// "t", "n", "r"); every other control character and each byte that is not part of well-formed
// UTF-8 as "\x1b", the C1 controls and the line and paragraph separators as "\u0085",
// "\u2028". Nothing in a name can so move the cursor, recolour the terminal or forge a line.
[[nodiscard]] std::string escapeLineBreaks(std::string_view text);

// The number of characters (code points) of a UTF-8 text.
[[nodiscard]] std::size_t countCodePoints(std::string_view utf8);

// Splits the arguments behind a command into positional ones and options. "--" ends the
// options: everything after it is positional. `withValue` names the options that take the next
// argument as their value, each with what the value is ("a name"), `withoutValue` those that
// take none; any other argument starting with "--" is a usage error.
struct ParsedArguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // in order; value empty if none
};
[[nodiscard]] ParsedArguments parseArguments(
    const std::vector<std::string>& args,
    const std::vector<std::pair<std::string_view, std::string_view>>& withValue,
    const std::vector<std::string_view>& withoutValue);

}  // namespace quill::cli
