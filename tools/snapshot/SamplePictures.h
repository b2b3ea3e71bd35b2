#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace quill::snapshot {

// Writes a message database of the newer tables with a conversation of pictures (a landscape
// JPEG, a portrait PNG, a small PNG and an HEIC picture the computer lacks) and a group chat with a
// sticker and a voice note, and the address book of its people; the pictures, drawn in code,
// go under `attachmentsFolder` at the places their messages name
// ("Library/SMS/Attachments/..."). Returns each file's name as the messages give it -> its
// path under `attachmentsFolder`, as the phone's home folder has it.
std::map<std::string, std::string> writeSamplePictures(
    const std::filesystem::path& messagePath, const std::filesystem::path& addressBookPath,
    const std::filesystem::path& attachmentsFolder);

}  // namespace quill::snapshot
