// quillsms-cli: reads iPhone backups and message databases without the GUI.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "common/BuildInfo.h"

namespace quill::cli {

namespace {

constexpr Command kCommands[] = {
    {"extract", "<backup-folder> <out-folder> [--password-stdin] [--attachments]",
     "copy the message database and the address book out of a backup folder of any layout "
     "(sdb.orb, sab.orb), with --attachments also every file the messages refer to (under "
     "attachments/, paths as in the database); an encrypted backup's password is read from "
     "standard input; exit 3 on a missing or wrong password",
     runExtract},
    {"text", "<sms.db> <AddressBook.sqlitedb> <out.txt> [--conversation NAME]",
     "write every conversation, or the first one whose name is exactly NAME, to a text file",
     runText},
    {"list", "<sms.db> <AddressBook.sqlitedb>",
     "print one line per conversation: name, number of messages, date of the last message "
     "(tab-separated)",
     runList},
    {"search", "<sms.db> <AddressBook.sqlitedb> <text> [--conversation NAME]",
     "print the messages that hold the text, newest first, ignoring letter case and accents, "
     "one line each: conversation, date, text (tab-separated, escaped as by list); "
     "conversations whose name holds it come first, each as its last message; exit 1 when "
     "nothing matched",
     runSearch},
    {"export", "<backup-folder> <out.txt> [--password-stdin] | <backup-folder> <out-folder> --html",
     "read a backup folder of any layout and write every conversation to a text file, or with "
     "--html as web pages (index.html and index_files/ in the out folder, HEIC pictures "
     "converted to JPEG)",
     runExport},
    {"archive",
     "<sms.db> <AddressBook.sqlitedb> <out.orbx> [--password PW | --password-stdin] "
     "[--attachments FOLDER]",
     "write both databases to a password-protected .orbx archive (the default password unless "
     "one of 1 to 20 characters is given), with --attachments also the files of that folder "
     "as entries under /attachments/",
     runArchive},
    {"open", "<archive.orbx> <out-folder> [--password PW | --password-stdin]",
     "unpack an .orbx archive to sdbz.orb and sabz.orb (and its attachments to attachments/), "
     "trying the default password first; exit 3 on a missing or wrong password",
     runOpen},
    {"pull", "[--udid UDID] <out-folder> [--password-stdin] [--attachments]",
     "have the backup tool (idevicebackup2) back up the attached iPhone, or the one named, into a "
     "private temporary folder and write its sms.db and AddressBook.sqlitedb to the out folder as "
     "soon as they are written (with --attachments, then every file the messages refer to under "
     "attachments/); the temporary backup is removed and the user's own backups are "
     "never touched; the backup password of a device that encrypts its backups is read from "
     "standard "
     "input",
     runPull},
};

void printUsage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: quillsms-cli <command> [arguments]\n"
                 "       quillsms-cli --version | --help\n\nCommands:\n");
    for (const Command& c : kCommands)
        std::fprintf(to, "  %.*s %.*s\n      %.*s\n", int(c.name.size()), c.name.data(),
                     int(c.usage.size()), c.usage.data(), int(c.summary.size()), c.summary.data());
    std::fprintf(
        to,
        "\nThe backup folder and the databases are only read; nothing in them is changed.\n"
        "Exit status: 0 done, 1 failed, 2 wrong usage, 3 missing or wrong password.\n"
        "Every command, option and exit status: the manual page quillsms-cli(1), "
        "man quillsms-cli\n");
}

}  // namespace

// Warnings and errors carry names out of the files read (a backup's file names, a database's
// texts): escaped like the names of `list`, so that none can steer the terminal.
void warn(const std::string& text) {
    std::fprintf(stderr, "quillsms-cli: warning: %s\n", escapeLineBreaks(text).c_str());
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        printUsage(stderr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printUsage(stdout);
        return 0;
    }
    if (args[0] == "--version") {
        std::printf("quillsms-cli %s\n", kProgramVersion);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (args[0] != c.name) continue;
        args.erase(args.begin());
        // Asking for help is the first argument only: further on, "-h" may be a file's name.
        if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
            std::printf("Usage: quillsms-cli %.*s %.*s\n  %.*s\n", int(c.name.size()),
                        c.name.data(), int(c.usage.size()), c.usage.data(), int(c.summary.size()),
                        c.summary.data());
            return 0;
        }
        try {
            return c.run(args);
        } catch (const UsageError& e) {
            std::fprintf(stderr, "quillsms-cli: %s\nUsage: quillsms-cli %.*s %.*s\n", e.what(),
                         int(c.name.size()), c.name.data(), int(c.usage.size()), c.usage.data());
            return 2;
        } catch (const PasswordError& e) {
            std::fprintf(stderr, "quillsms-cli: %s\n", escapeLineBreaks(e.what()).c_str());
            return 3;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quillsms-cli: %s\n", escapeLineBreaks(e.what()).c_str());
            return 1;
        }
    }
    std::fprintf(stderr, "quillsms-cli: unknown command '%s'\n\n", args[0].c_str());
    printUsage(stderr);
    return 2;
}

}  // namespace quill::cli

int main(int argc, char** argv) {
    return quill::cli::run(argc, argv);
}
