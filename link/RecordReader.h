#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/LogSink.h"
#include "link/BackupIndex.h"

namespace quill {

inline constexpr std::string_view kMessageDbFile = "sdb.orb";
inline constexpr std::string_view kAddressBookFile = "sab.orb";

// The value of a text of hexadecimal digits, keeping the low 32 bits; 0 for an empty text or a
// text with any other character.
[[nodiscard]] std::uint32_t HexToValue(std::string_view text) noexcept;

// What happens to a record file once it has been read.
enum class RecordDisposal {
    // The backup run's own records: a record still being written is left for a later call, and
    // every record that was read is deleted.
    Consume,
    // A folder that belongs to the user: every record is read as it is and nothing is changed.
    Keep,
};

// Which working file a call of FileManage wrote.
enum class ExtractedFile { None, MessageDatabase, AddressBook };

// Reads the content of one record named recordName, as FileManage does once the file is in
// memory: notes its path in the index and writes the database it carries to the working folder.
// Throws quill::Error for a record it cannot read.
ExtractedFile ReadRecordContent(std::span<const std::uint8_t> content,
                                const std::string& recordName,
                                const std::filesystem::path& workFolder, BackupIndex& index);

// Reads one backup record file. When its path on the device names the message database
// ("sms.db") or the address book ("AddressBook.sqlitedb"), the file's bytes are written to
// workFolder/sdb.orb or workFolder/sab.orb and "GetSMSDB" or "GetAddressbook" in the index is
// set to the record path. Every record whose path was read gets the line record file name =
// record path. Raises nothing: failures go to the log.
ExtractedFile FileManage(const std::filesystem::path& record,
                         const std::filesystem::path& workFolder, BackupIndex& index,
                         const LogSink& log, RecordDisposal disposal = RecordDisposal::Consume);

}  // namespace quill
