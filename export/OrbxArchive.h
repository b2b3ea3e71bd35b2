#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "link/RecordReader.h"

namespace quill {

// An .orbx archive: a ZIP file with the message database and the address book of one read-out,
// deflated at level 9 and encrypted with the traditional PKWARE method.
inline constexpr std::string_view kArchiveMessageEntry = "/sdbz.orb";
inline constexpr std::string_view kArchiveAddressBookEntry = "/sabz.orb";
// The working files an archive is unpacked to.
inline constexpr std::string_view kArchiveMessageFile = "sdbz.orb";
inline constexpr std::string_view kArchiveAddressBookFile = "sabz.orb";

// The password of every archive that its user does not protect with a password of his own, and
// the first one tried when an archive is opened without a known password. The program keeps it
// as a setting whose default is this text; the command line uses the default.
inline constexpr const char* kDefaultArchivePassword = "#@!*&(!mvbnpxzktwy*(7109";
// A user's own archive password has 1 to 20 characters.
inline constexpr std::size_t kMaxArchivePasswordLength = 20;

// Told how far a long archive job has come, as a fraction from 0 to 1 that never goes back. It
// is called on the thread that does the work, so it must be cheap and safe to call from there.
using ProgressSink = std::function<void(double fraction)>;

// The folder of the attachments' entries in an archive, and of the files unpacked from them in
// the folder an archive is unpacked to: "/attachments/<path as in the database>".
inline constexpr std::string_view kArchiveAttachmentsPrefix = "/attachments/";
inline constexpr std::string_view kAttachmentsFolder = "attachments";

// Writes the archive at target, replacing any file there, with messageDb as "/sdbz.orb" and
// addressBook as "/sabz.orb", both under the password. Nothing is left at target when it fails.
// Throws quill::Error, also when target is one of the two input files (compared by identity,
// not by spelling). `progress`, when given, follows the compression and the writing.
//
// With an attachments folder, every regular file in it (links are not followed) follows the two
// databases as the entry "/attachments/" + its path in the folder, encrypted under the same
// password and stored, not deflated (pictures and films are compressed already). A file whose
// path is not plain (see IsPlainRelativePath) is left out.
void writeOrbxArchive(const std::filesystem::path& target, const std::filesystem::path& messageDb,
                      const std::filesystem::path& addressBook, const std::string& password,
                      const ProgressSink& progress = {},
                      const std::filesystem::path& attachmentsFolder = {});

enum class ArchiveExtraction {
    Extracted,       // both databases are now in the working folder
    WrongPassword,   // the password opens no encrypted entry that would be unpacked
    MissingEntries,  // the archive lacks the message database or the address book entry
    Damaged,  // an entry fails its checks although it is not encrypted or although the password
              // opened another entry; or it unpacks past its stated size; logged
    UnsupportedEncryption,  // an entry is encrypted by a method other than the traditional one
    Failed,                 // an entry could not be written; logged
};

// What became of the attachments' entries of an archive that was opened.
struct RestoredAttachments {
    // Where they go; workFolder/attachments when empty. (A window that keeps a device's
    // attachments beside an archive's gives each its own folder, as sdb.orb and sdbz.orb.)
    std::filesystem::path folder;
    std::size_t restored = 0;  // written to the folder
    // Entries left out: a name that would lead out of the folder ("..", an absolute path), or
    // one that does not unpack cleanly (logged).
    std::size_t skipped = 0;
};

// What went wrong with which entry, for a message to the user.
struct ArchiveProblem {
    std::string entry;   // the entry's name in the archive; empty when it concerns none
    std::string reason;  // what happened, in a few words
};

// Unpacks the entries whose names contain "sdbz.orb" and "sabz.orb" into workFolder under
// exactly those names. The working files are replaced only when both entries were read
// cleanly (checksums and sizes included), so a wrong password or a damaged entry changes no
// file; an entry that unpacks past its stated size, or whose stated size exceeds the free space
// of the working folder, is stopped there. Failures while extracting are logged as
// "UnZip:   DestDir:" + folder + "  DebugPos:" + step + message, and described in *problem
// when it is given. `progress`, when given, follows the unpacked bytes against the sizes the
// entries state. Throws quill::Error when the file cannot be opened as a ZIP archive or is
// itself one of the files it would be unpacked to.
//
// With `attachments` given, once both databases are in place, the entries under
// "/attachments/" are unpacked under the same password to attachments->folder/<their path>
// (workFolder/attachments/ by default), owner-only, replacing files of the same name (others
// there stay), and `attachments` is told what became of them. Like the databases, they are readable
// copies of what the password protects: a caller that asks for them removes the folder when it no
// longer needs it. An entry whose path is not plain writes nothing anywhere; one that fails is left
// out and logged: the archive's messages open all the same. Entries under "/attachments/" never
// count as a database, whatever their names.
ArchiveExtraction extractOrbxArchive(const std::filesystem::path& archive,
                                     const std::filesystem::path& workFolder,
                                     const std::string& password, const LogSink& log,
                                     ArchiveProblem* problem = nullptr,
                                     const ProgressSink& progress = {},
                                     RestoredAttachments* attachments = nullptr);

}  // namespace quill
