#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quill::snapshot {

// Writes a lifelike pair of databases: the address book of a handful of friends and a message
// database in which one friendship runs long enough to fill several pages of bubbles, beside a
// dozen shorter conversations. `longChatName`, when given, is the name of the friend of the long
// conversation (first name only).
void writeSampleChat(const std::filesystem::path& messagePath,
                     const std::filesystem::path& addressBookPath,
                     const std::optional<std::string>& longChatName = std::nullopt);

// Writes the same address book and, in the newer tables, a group chat of three friends with the
// user: short and long messages, each received one naming its sender.
void writeSampleGroupChat(const std::filesystem::path& messagePath,
                          const std::filesystem::path& addressBookPath);

}  // namespace quill::snapshot
