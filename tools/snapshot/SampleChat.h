#pragma once

#include <filesystem>

namespace quill::snapshot {

// Writes a lifelike pair of databases: the address book of a handful of friends and a message
// database in which one friendship runs long enough to fill several pages of bubbles, beside a
// dozen shorter conversations.
void writeSampleChat(const std::filesystem::path& messagePath,
                     const std::filesystem::path& addressBookPath);

}  // namespace quill::snapshot
