#include "export/OrbxArchive.h"

#include <zip.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "common/Error.h"
#include "common/FileIo.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

std::string zipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

void addEntry(zip_t* archive, std::string_view name, const fs::path& file,
              const std::string& password) {
    auto fail = [&](const std::string& what) {
        throw Error(what + " " + file.string() + ": " + zip_strerror(archive));
    };
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw Error("Cannot read file " + file.string());
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    if (!source) fail("Cannot read file");
    zip_int64_t index = zip_file_add(archive, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        fail("Cannot add file");
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_encryption(archive, i, ZIP_EM_TRAD_PKWARE, password.c_str()) != 0)
        fail("Cannot compress file");
}

// Which working file an entry name belongs to, if any.
std::optional<std::string_view> workingFileFor(std::string_view entryName) {
    if (entryName.find(kArchiveMessageFile) != std::string_view::npos) return kArchiveMessageFile;
    if (entryName.find(kArchiveAddressBookFile) != std::string_view::npos)
        return kArchiveAddressBookFile;
    return std::nullopt;
}

// Errors that an entry read with a wrong password ends in: the one-byte check, or, when a wrong
// key slips past it, garbage that does not inflate or does not match the checksum.
bool isPasswordError(int code) {
    return code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD || code == ZIP_ER_ZLIB ||
           code == ZIP_ER_CRC;
}

}  // namespace

void writeOrbxArchive(const fs::path& target, const fs::path& messageDb,
                      const fs::path& addressBook, const std::string& password) {
    int code = 0;
    // libzip writes the archive to a temporary file and renames it over the target on close.
    Archive archive(zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive) throw Error("Cannot create file " + target.string() + ": " + zipErrorText(code));
    addEntry(archive.get(), kArchiveMessageEntry, messageDb, password);
    addEntry(archive.get(), kArchiveAddressBookEntry, addressBook, password);
    if (zip_close(archive.get()) != 0)
        throw Error("Cannot write file " + target.string() + ": " + zip_strerror(archive.get()));
    archive.release();  // zip_close freed it
}

ArchiveExtraction extractOrbxArchive(const fs::path& archivePath, const fs::path& workFolder,
                                     const std::string& password, const LogSink& log) {
    int code = 0;
    Archive archive(zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive)
        throw Error("Cannot open archive " + archivePath.string() + ": " + zipErrorText(code));

    auto failed = [&](int step, const std::string& message) {
        log("UnZip:   DestDir:" + workFolder.string() + "  DebugPos:" + std::to_string(step) +
            message);
        return ArchiveExtraction::Failed;
    };

    // Each matching entry goes to a temporary file first; the set is committed only when every
    // matching entry was read to its end and both working files are there.
    std::vector<std::pair<std::string_view, std::unique_ptr<AtomicFileWriter>>> pending;
    std::vector<std::uint8_t> buffer(1 << 20);
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!name) return failed(1, zip_strerror(archive.get()));
        std::optional<std::string_view> file = workingFileFor(name);
        if (!file) continue;

        Entry entry(zip_fopen_index_encrypted(archive.get(), zip_uint64_t(i), 0, password.c_str()));
        if (!entry) {
            int error = zip_error_code_zip(zip_get_error(archive.get()));
            if (isPasswordError(error)) return ArchiveExtraction::WrongPassword;
            return failed(2, zipErrorText(error));
        }
        // A later entry of the same working file replaces an earlier one, as on disk.
        std::erase_if(pending, [&](const auto& p) { return p.first == *file; });
        std::unique_ptr<AtomicFileWriter> writer;
        try {
            writer = std::make_unique<AtomicFileWriter>(workFolder / *file);
            for (;;) {
                zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
                if (n < 0) {
                    int error = zip_error_code_zip(zip_file_get_error(entry.get()));
                    if (isPasswordError(error)) return ArchiveExtraction::WrongPassword;
                    return failed(3, zipErrorText(error));
                }
                if (n == 0) break;
                writer->write({buffer.data(), static_cast<std::size_t>(n)});
            }
            // Unpacked databases are on the disk before they replace the working files.
            writer->flush();
        } catch (const std::exception& e) {
            return failed(4, e.what());
        }
        pending.emplace_back(*file, std::move(writer));
    }
    if (pending.size() < 2) return ArchiveExtraction::WrongPassword;
    try {
        for (auto& [file, writer] : pending)
            writer->commit();
    } catch (const std::exception& e) {
        return failed(5, e.what());
    }
    return ArchiveExtraction::Extracted;
}

}  // namespace quill
