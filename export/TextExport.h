#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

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

}  // namespace quill
