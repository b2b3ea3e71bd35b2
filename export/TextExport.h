#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "store/MessageReader.h"
#include "store/MessageStore.h"

namespace quill {

// Writes the messages of the conversations as a text file: for each conversation a block of
// four header lines (a blank, a row of asterisks, the display name, the asterisks again), then
// two lines per message (the heading "From <name> at <date> :" for a received message or
// "Send To <name> at <date> :" for any other, then two blanks and the text as it is). Every line
// ends with CR LF; there is no byte-order mark.
//
// selectedPerson is kAllPersonKey for every conversation in index order, otherwise a display
// name: the first conversation of exactly that name is written (none when no conversation has
// it). The file at target is replaced, and appears whole or not at all. Returns the number of
// conversations written. Throws quill::Error; when the file cannot be created the message is
// "Cannot create file " and the path.
std::size_t WriteTextExport(const MessageStore& store, std::string_view selectedPerson,
                            const std::filesystem::path& target, std::string_view timeSeparator);

// What WriteTextExportFromDatabase read and wrote.
struct TextExportResult {
    RebuildResult read = RebuildResult::NoDatabase;  // how reading the messages ended
    std::size_t conversations = 0;                   // conversations written
    std::size_t messages = 0;                        // messages written
    std::size_t unreadable = 0;                      // messages whose body could not be decoded
};

// Writes the file WriteTextExport writes from the conversations GenerateSMSIndexPanel builds of
// the two databases, but reads the messages once, a row at a time, and keeps of them only what
// the file needs, packed, until the conversations are written in their order: a fraction of
// the memory of building the conversations first. The file is written only when reading ended
// Listed or NoMessages and, for a selected name, a conversation of that name was found.
// Reading failures are logged as GenerateSMSIndexPanel logs them; throws what WriteTextExport
// throws.
TextExportResult WriteTextExportFromDatabase(
    const std::filesystem::path& messagePath,
    const std::optional<std::filesystem::path>& addressBookPath, std::string_view selectedPerson,
    const std::filesystem::path& target, std::string_view timeSeparator, const LogSink& log,
    OpenMode mode = OpenMode::CreateIfMissing);

}  // namespace quill
