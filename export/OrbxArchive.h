#pragma once

#include <filesystem>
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

// Writes the archive at target, replacing any file there, with messageDb as "/sdbz.orb" and
// addressBook as "/sabz.orb", both under the password. Nothing is left at target when it fails.
// Throws quill::Error.
void writeOrbxArchive(const std::filesystem::path& target, const std::filesystem::path& messageDb,
                      const std::filesystem::path& addressBook, const std::string& password);

enum class ArchiveExtraction {
    Extracted,      // both databases are now in the working folder
    WrongPassword,  // the password opens neither entry, or the archive lacks one of them
    Failed,         // an entry could not be read or written; the reason was logged
};

// Unpacks the entries whose names contain "sdbz.orb" and "sabz.orb" into workFolder under
// exactly those names. The working files are replaced only when both entries were read
// cleanly (checksums included), so a wrong password or a damaged entry changes no file.
// Failures while extracting are logged as "UnZip:   DestDir:" + folder + "  DebugPos:" + step +
// message. Throws quill::Error when the file cannot be opened as a ZIP archive.
ArchiveExtraction extractOrbxArchive(const std::filesystem::path& archive,
                                     const std::filesystem::path& workFolder,
                                     const std::string& password, const LogSink& log);

}  // namespace quill
