#pragma once

// Backups whose messages carry files: pictures, a voice note, a file the backup lacks, names
// that would lead out of the backup, and the picture messages of the early releases with their
// part files.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/BackupBuilder.h"

namespace quill::test {

// The bytes of a small valid PNG picture of w x h pixels in one colour.
std::string pngPicture(int width, int height, unsigned rgb);
// Bytes that begin as a JPEG file does (SOI, JFIF) and then run on: enough to be told apart
// and compared, not to be decoded.
std::string jpegLikeBytes(std::size_t size, unsigned seed);
// Bytes that begin with an HEIC file's "ftyp heic" box, of the size a phone's picture has.
std::string heicLikeBytes(std::size_t size, unsigned seed);

// A set of device files for a backup, and what a copy of its attachments must give.
struct AttachmentBackup {
    std::vector<DeviceFile> files;  // the two databases and the attachment files present
    // Path under the attachments folder -> bytes: every file a copy must write.
    std::map<std::string, std::string> expected;
    std::size_t missing = 0;  // files the messages name and the backup lacks
    std::size_t refused = 0;  // names that lead out of the phone's home folder
};

// A message database of the newer tables (written at messageDb) whose messages carry a PNG, a
// JPEG, an HEIC of `heicSize` bytes (several in one message), a voice note, a file the backup
// lacks, a file named by its "/var/mobile/" path, one named with ".." and one by an absolute
// path elsewhere; the same PNG carried by two messages.
AttachmentBackup modernAttachmentBackup(const std::filesystem::path& messageDb,
                                        std::size_t heicSize = 1'500'000);

// A message database of the fifth release (madrid columns, picture messages) with a picture
// message of a JPEG part and a text part, the part's file in the Parts folder beside its
// preview, a second picture message whose part file the backup lacks, and a message of the
// chat service with a picture in madrid_attachment.
AttachmentBackup partsAttachmentBackup(const std::filesystem::path& messageDb);

}  // namespace quill::test
