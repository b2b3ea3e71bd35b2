#include "export/OrbxArchive.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "common/Error.h"
#include "common/FileIo.h"
#include "export/PieceDeflate.h"
#include "export/TraditionalCipher.h"
#include "link/AttachmentCopy.h"
#include "store/MessageAttachment.h"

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

// One input file of an archive, held open from the start: a working file that is replaced
// while the archive is written (a device's read-out renames a fresh copy over it) does not reach
// the archive, which keeps the bytes it was started with.
struct InputFile {
    int fd = -1;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    explicit InputFile(const fs::path& file) {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) ::close(fd);
            throw Error("Cannot read file " + file.string());
        }
        size = std::uint64_t(st.st_size);
        mtime = st.st_mtime;
    }
    ~InputFile() { ::close(fd); }
};

// Adds the file as an entry deflated on every core (see PieceDeflate) and encrypted under the
// password.
void addEntry(zip_t* archive, std::string_view name, const fs::path& file, const InputFile& input,
              const std::string& password, std::function<void(std::uint64_t)> progress,
              std::string& failure) {
    auto fail = [&](const std::string& what) {
        throw Error(what + " " + file.string() + ": " + zip_strerror(archive));
    };
    zip_source_t* source = pieceDeflateSource(archive, input.fd, input.size, input.mtime,
                                              std::move(progress), failure);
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

// The path in the attachments folder of an entry under "/attachments/" (also without the
// leading slash, as other ZIP tools may write it back); nothing for any other entry.
std::optional<std::string_view> attachmentPathOf(std::string_view entryName) {
    if (entryName.starts_with(kArchiveAttachmentsPrefix))
        return entryName.substr(kArchiveAttachmentsPrefix.size());
    if (entryName.starts_with(kArchiveAttachmentsPrefix.substr(1)))
        return entryName.substr(kArchiveAttachmentsPrefix.size() - 1);
    return std::nullopt;
}

// Which working file an entry name belongs to, if any. Attachments are never databases,
// whatever their names.
std::optional<std::string_view> workingFileFor(std::string_view entryName) {
    if (attachmentPathOf(entryName)) return std::nullopt;
    if (entryName.find(kArchiveMessageFile) != std::string_view::npos) return kArchiveMessageFile;
    if (entryName.find(kArchiveAddressBookFile) != std::string_view::npos)
        return kArchiveAddressBookFile;
    return std::nullopt;
}

// Errors that an encrypted entry read with a wrong password ends in: the one-byte check, or,
// when a wrong key slips past it, garbage that does not inflate or does not match the checksum.
bool isPasswordError(int code) {
    return code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD || code == ZIP_ER_ZLIB ||
           code == ZIP_ER_CRC;
}

// The entry's password check itself refused the password (or there was none to try).
bool isPasswordRefused(int code) {
    return code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD;
}

// Why a file cannot be opened as an archive, in the user's words.
std::string openErrorText(int code) {
    switch (code) {
        case ZIP_ER_NOZIP:
            return "it is not a ZIP archive";
        case ZIP_ER_EXISTS:
            return "the archive is damaged: two entries have the same name";
        case ZIP_ER_INCONS:
            return "the archive is damaged: its directory does not agree with its entries";
        case ZIP_ER_NOENT:
        case ZIP_ER_EOF:
            return "the archive is damaged: an entry's size or place lies outside the file";
        case ZIP_ER_CRC:
            return "the archive is damaged: a checksum does not match";
        default:
            return zipErrorText(code);
    }
}

std::string encryptionName(std::uint16_t method) {
    switch (method) {
        case ZIP_EM_AES_128:
        case ZIP_EM_AES_192:
        case ZIP_EM_AES_256:
        case 0x660e:  // PKWARE's strong encryption with AES-128, -192 and -256
        case 0x660f:
        case 0x6610:
            return "AES";
        default:
            return "method " + std::to_string(method);
    }
}

// Bytes the working folder still has room for; as good as unbounded when that cannot be told.
std::uint64_t freeSpace(const fs::path& folder) {
    std::error_code ec;
    const fs::space_info info = fs::space(folder, ec);
    return ec ? UINT64_MAX : info.available;
}

// Refuses to write or unpack over a file that is being read, whatever its path's spelling.
void checkNotTheSameFile(const fs::path& written, const fs::path& read, const char* what) {
    std::error_code ec;
    if (fs::equivalent(written, read, ec))
        throw Error(written.string() + " is " + what + " " + read.string());
}

// Entries up to this size are inflated in one piece in memory, which is several times faster
// than inflating them as a stream; larger ones are streamed through libzip.
constexpr std::uint64_t kWholeEntryLimit = std::uint64_t(1) << 30;

// What became of an entry read whole.
struct WholeEntry {
    int error = ZIP_ER_OK;    // a libzip error code when it failed
    bool pastStated = false;  // it unpacks to more than its stated size
};

// Reads an entry opened with ZIP_FL_ENCRYPTED whole: its bytes as the archive stores them (for
// an encrypted entry, the cipher's header and then the encrypted stream). A libzip error code
// when it cannot be read.
int readStored(zip_file_t* entry, const zip_stat_t& st, std::vector<std::uint8_t>& stored) {
    stored.resize(std::size_t(((st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size < kWholeEntryLimit)
                                  ? st.comp_size
                                  : 1 << 20) +
                  1);
    std::size_t have = 0;
    for (;;) {
        if (have == stored.size()) stored.resize(stored.size() * 2);
        const zip_int64_t n = zip_fread(entry, stored.data() + have, stored.size() - have);
        if (n < 0) return zip_error_code_zip(zip_file_get_error(entry));
        if (n == 0) break;
        have += std::size_t(n);
    }
    stored.resize(have);
    return ZIP_ER_OK;
}

// Decrypts an entry read whole in place, the cipher's header first: ZIP_ER_WRONGPASSWD when the
// header refuses the password (as libzip does on opening the entry), ZIP_ER_EOF when the entry
// is too short to hold the header.
int decryptStored(std::vector<std::uint8_t>& stored, const zip_stat_t& st,
                  const std::string& password) {
    if (stored.size() < TraditionalDecrypter::kHeaderSize) return ZIP_ER_EOF;
    TraditionalDecrypter cipher(password);
    const std::span<std::uint8_t> all(stored);
    const auto header = all.first(TraditionalDecrypter::kHeaderSize);
    cipher.decrypt(header);
    if (!traditionalHeaderChecks(header.back(), st.valid & ZIP_STAT_CRC, st.crc,
                                 st.valid & ZIP_STAT_MTIME, st.mtime))
        return ZIP_ER_WRONGPASSWD;
    cipher.decrypt(all.subspan(TraditionalDecrypter::kHeaderSize));
    return ZIP_ER_OK;
}

// Inflates an entry's deflated stream with libdeflate, checks its size and CRC against what the
// archive states and writes it out. `wrote` is told every piece written.
WholeEntry inflateWhole(std::span<const std::uint8_t> compressed, const zip_stat_t& st,
                        std::uint64_t stated, AtomicFileWriter& writer,
                        const std::function<void(std::size_t)>& wrote) {
    // One byte of room past the stated size tells an entry that would unpack further.
    std::vector<std::uint8_t> data(std::size_t(stated) + 1);
    struct Decompressor {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Decompressor() { libdeflate_free_decompressor(d); }
    } inflater;
    if (!inflater.d) return {ZIP_ER_MEMORY};
    std::size_t size = 0;
    switch (libdeflate_deflate_decompress(inflater.d, compressed.data(), compressed.size(),
                                          data.data(), data.size(), &size)) {
        case LIBDEFLATE_SUCCESS:
            break;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return {ZIP_ER_OK, true};
        default:
            return {ZIP_ER_ZLIB};
    }
    if (size > stated) return {ZIP_ER_OK, true};
    if (size != stated ||
        ((st.valid & ZIP_STAT_CRC) && libdeflate_crc32(0, data.data(), size) != st.crc))
        return {ZIP_ER_CRC};
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    for (std::size_t at = 0; at < size; at += kPiece) {
        const std::size_t n = std::min(kPiece, size - at);
        writer.write({data.data() + at, n});
        if (wrote) wrote(n);
    }
    return {};
}

}  // namespace

namespace {

// The regular files of an attachments folder, by their plain paths in it, in name order. Links
// are neither followed nor packed.
std::vector<std::pair<std::string, fs::path>> attachmentFiles(const fs::path& folder,
                                                              std::uint64_t& bytes) {
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    if (ec) throw Error("Cannot read folder " + folder.string() + ": " + ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec || !fs::is_regular_file(status)) continue;
        std::string relative = it->path().lexically_relative(folder).generic_string();
        if (!IsPlainRelativePath(relative)) continue;
        bytes += it->file_size(ec);
        files.emplace_back(std::move(relative), it->path());
    }
    if (ec) throw Error("Cannot read folder " + folder.string() + ": " + ec.message());
    std::sort(files.begin(), files.end());
    return files;
}

// Adds a file as a stored entry encrypted under the password.
void addStoredEntry(zip_t* archive, const std::string& name, const fs::path& file,
                    const std::string& password) {
    auto fail = [&](const std::string& what) {
        throw Error(what + " " + file.string() + ": " + zip_strerror(archive));
    };
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    if (!source) fail("Cannot read file");
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        fail("Cannot add file");
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, i, ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_encryption(archive, i, ZIP_EM_TRAD_PKWARE, password.c_str()) != 0)
        fail("Cannot store file");
}

}  // namespace

void writeOrbxArchive(const fs::path& target, const fs::path& messageDb,
                      const fs::path& addressBook, const std::string& password,
                      const ProgressSink& progress, const fs::path& attachmentsFolder) {
    checkNotTheSameFile(target, messageDb, "the input file");
    checkNotTheSameFile(target, addressBook, "the input file");
    const InputFile messages(messageDb), book(addressBook);
    std::uint64_t attachmentBytes = 0;
    std::vector<std::pair<std::string, fs::path>> attachments;
    if (!attachmentsFolder.empty()) {
        attachments = attachmentFiles(attachmentsFolder, attachmentBytes);
        for (const auto& [name, file] : attachments)
            checkNotTheSameFile(target, file, "the input file");
    }
    std::string failure;  // why a file could not be read, told by the sources
    int code = 0;
    // libzip writes the archive to a temporary file and renames it over the target on close.
    Archive archive(zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive) throw Error("Cannot create file " + target.string() + ": " + zipErrorText(code));
    // Progress follows the bytes deflated, the message database first, then libzip's own count
    // of the entries written; it never goes back.
    const double total =
        double(std::max<std::uint64_t>(1, messages.size + book.size + attachmentBytes));
    double shown = 0.0;
    const auto report = [&progress, &shown](double fraction) {
        if (fraction <= shown) return;
        shown = std::min(1.0, fraction);
        progress(shown);
    };
    auto after = [&](std::uint64_t before) -> std::function<void(std::uint64_t)> {
        if (!progress) return {};
        return
            [&report, before, total](std::uint64_t read) { report(double(before + read) / total); };
    };
    addEntry(archive.get(), kArchiveMessageEntry, messageDb, messages, password, after(0), failure);
    addEntry(archive.get(), kArchiveAddressBookEntry, addressBook, book, password,
             after(messages.size), failure);
    for (const auto& [name, file] : attachments)
        addStoredEntry(archive.get(), std::string(kArchiveAttachmentsPrefix) + name, file,
                       password);
    if (progress && !attachments.empty()) {
        using Report = decltype(report);
        zip_register_progress_callback_with_state(
            archive.get(), 0.01,
            [](zip_t*, double fraction, void* state) { (*static_cast<Report*>(state))(fraction); },
            nullptr, const_cast<void*>(static_cast<const void*>(&report)));
    }
    if (progress) progress(0.0);
    if (zip_close(archive.get()) != 0)
        throw Error("Cannot write file " + target.string() + ": " +
                    (failure.empty() ? std::string(zip_strerror(archive.get())) : failure));
    archive.release();  // zip_close freed it
    // The archive holds messages, often under the default password: it is the owner's alone,
    // whatever mode the temporary file got from the process's file mask.
    std::error_code ec;
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (ec) throw Error("Cannot make file " + target.string() + " private: " + ec.message());
    if (progress) progress(1.0);
}

namespace {

// Unpacks the entries under "/attachments/" to workFolder/attachments/, each whole or not at
// all. Only entries with plain paths are written, each under the folder; every other one writes
// nothing.
RestoredAttachments restoreAttachments(zip_t* archive, const fs::path& workFolder, fs::path folder,
                                       const std::string& password, const LogSink& log) {
    if (folder.empty()) folder = workFolder / kAttachmentsFolder;
    RestoredAttachments result;
    result.folder = folder;
    std::uint64_t room = freeSpace(workFolder);
    std::vector<std::uint8_t> buffer(1 << 20);
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = zip_uint64_t(i);
        const char* rawName = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (!rawName) continue;
        const std::optional<std::string_view> path = attachmentPathOf(rawName);
        if (!path) continue;
        const std::string name = rawName;
        auto skip = [&](const std::string& why) {
            ++result.skipped;
            if (log)
                log("UnZip:   DestDir:" + workFolder.string() + "  DebugPos:7" + why + " (" + name +
                    ")");
        };
        if (path->empty() || path->back() == '/') continue;  // a folder's own entry
        if (!IsPlainRelativePath(*path)) {
            skip("the entry's name leads out of the attachments folder: left out");
            continue;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, index, 0, &st) != 0) {
            skip(zip_strerror(archive));
            continue;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE &&
            st.encryption_method != ZIP_EM_TRAD_PKWARE) {
            skip("unsupported encryption (" + encryptionName(st.encryption_method) + ")");
            continue;
        }
        const std::uint64_t stated = (st.valid & ZIP_STAT_SIZE) ? st.size : UINT64_MAX;
        if (stated != UINT64_MAX && stated > room) {
            skip("not enough free space");
            continue;
        }
        Entry entry(zip_fopen_index_encrypted(archive, index, 0, password.c_str()));
        if (!entry) {
            skip(zipErrorText(zip_error_code_zip(zip_get_error(archive))));
            continue;
        }
        try {
            const fs::path relative(*path);
            makePrivateFolders(folder, relative.parent_path());
            AtomicFileWriter writer(folder / relative);
            std::uint64_t written = 0;
            bool read = true;
            for (;;) {
                const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
                if (n < 0) {
                    skip(zipErrorText(zip_error_code_zip(zip_file_get_error(entry.get()))));
                    read = false;
                    break;
                }
                if (n == 0) break;
                written += std::uint64_t(n);
                if (written > stated || written > room) {
                    skip("the entry unpacks past its stated size");
                    read = false;
                    break;
                }
                writer.write({buffer.data(), static_cast<std::size_t>(n)});
            }
            if (!read) continue;  // the writer removes its temporary file
            writer.commit();
            room -= written;
            ++result.restored;
        } catch (const std::exception& e) {
            skip(e.what());
        }
    }
    return result;
}

}  // namespace

ArchiveExtraction extractOrbxArchive(const fs::path& archivePath, const fs::path& workFolder,
                                     const std::string& password, const LogSink& log,
                                     ArchiveProblem* problem, const ProgressSink& progress,
                                     RestoredAttachments* attachments) {
    checkNotTheSameFile(workFolder / kArchiveMessageFile, archivePath, "the archive");
    checkNotTheSameFile(workFolder / kArchiveAddressBookFile, archivePath, "the archive");
    int code = 0;
    Archive archive(zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive)
        throw Error("Cannot open archive " + archivePath.string() + ": " + openErrorText(code));

    auto report = [&](ArchiveExtraction result, int step, std::string entry, std::string reason) {
        if (log)
            log("UnZip:   DestDir:" + workFolder.string() + "  DebugPos:" + std::to_string(step) +
                reason + (entry.empty() ? "" : " (" + entry + ")"));
        if (problem) *problem = {std::move(entry), std::move(reason)};
        return result;
    };

    // An entry that fails is kept apart until every entry was tried: whether it is damaged or
    // was read under a wrong password depends on the others.
    struct Failure {
        std::string entry, reason;
        bool maybePassword;  // a wrong key could have caused it
        int step;
        bool refused = false;  // the password check refused the password
    };
    std::vector<Failure> failures;
    bool openedEncrypted = false;  // the password opened an encrypted entry

    // Each matching entry goes to a temporary file first; the set is committed only when every
    // matching entry was read to its end and both working files are there.
    std::vector<std::pair<std::string_view, std::unique_ptr<AtomicFileWriter>>> pending;
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t room = freeSpace(workFolder);
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);

    // Progress counts the unpacked bytes against the sizes the matching entries state.
    std::uint64_t total = 0, unpacked = 0;
    if (progress) {
        for (zip_int64_t i = 0; i < entries; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) == 0 &&
                (st.valid & ZIP_STAT_NAME) && (st.valid & ZIP_STAT_SIZE) && workingFileFor(st.name))
                total += st.size;
        }
        progress(0.0);
    }
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = zip_uint64_t(i);
        const char* rawName = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (!rawName) return report(ArchiveExtraction::Damaged, 1, "", zip_strerror(archive.get()));
        const std::string name = rawName;
        std::optional<std::string_view> file = workingFileFor(name);
        if (!file) continue;

        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), index, 0, &st) != 0)
            return report(ArchiveExtraction::Damaged, 1, name, zip_strerror(archive.get()));
        const bool encrypted =
            (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        if (encrypted && st.encryption_method != ZIP_EM_TRAD_PKWARE)
            return report(ArchiveExtraction::UnsupportedEncryption, 2, name,
                          "unsupported encryption (" + encryptionName(st.encryption_method) + ")");
        const std::uint64_t stated = (st.valid & ZIP_STAT_SIZE) ? st.size : UINT64_MAX;
        if (stated != UINT64_MAX) {
            if (stated > room)
                return report(ArchiveExtraction::Failed, 6, name,
                              "not enough free space: the entry unpacks to " +
                                  std::to_string(stated) + " bytes");
            room -= stated;
        }

        auto entryFailed = [&](int error, int step) {
            failures.push_back({name, zipErrorText(error), encrypted && isPasswordError(error),
                                step, encrypted && isPasswordRefused(error)});
        };
        // A deflated entry of a size that fits in memory is read whole as the archive stores
        // it, decrypted and inflated here; any other goes through libzip's stream.
        const bool whole = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE &&
                           stated < kWholeEntryLimit && !(encrypted && password.empty());
        Entry entry(zip_fopen_index_encrypted(archive.get(), index, whole ? ZIP_FL_ENCRYPTED : 0,
                                              password.c_str()));
        if (!entry) {
            entryFailed(zip_error_code_zip(zip_get_error(archive.get())), 2);
            continue;
        }
        std::vector<std::uint8_t> stored;
        std::size_t cipherHeader = 0;  // bytes in front of the deflated stream
        int storedError = ZIP_ER_OK;
        if (whole) {
            storedError = readStored(entry.get(), st, stored);
            if (storedError == ZIP_ER_OK && encrypted) {
                const int refused = decryptStored(stored, st, password);
                if (refused != ZIP_ER_OK) {
                    entryFailed(refused, 2);
                    continue;
                }
                cipherHeader = TraditionalDecrypter::kHeaderSize;
            }
        }
        // A later entry of the same working file replaces an earlier one, as on disk.
        std::erase_if(pending, [&](const auto& p) { return p.first == *file; });
        std::unique_ptr<AtomicFileWriter> writer;
        try {
            writer = std::make_unique<AtomicFileWriter>(workFolder / *file);
            std::uint64_t written = 0;
            bool read = true;
            if (whole && storedError != ZIP_ER_OK) {
                entryFailed(storedError, 3);
                read = false;
            } else if (whole) {
                const WholeEntry result =
                    inflateWhole(std::span<const std::uint8_t>(stored).subspan(cipherHeader), st,
                                 stated, *writer, [&](std::size_t n) {
                                     if (progress && total > 0) {
                                         unpacked += n;
                                         progress(std::min(1.0, double(unpacked) / double(total)));
                                     }
                                 });
                if (result.pastStated)
                    failures.push_back({name,
                                        "the entry unpacks past its stated size of " +
                                            std::to_string(stated) + " bytes",
                                        encrypted, 3});
                else if (result.error != ZIP_ER_OK)
                    entryFailed(result.error, 3);
                read = !result.pastStated && result.error == ZIP_ER_OK;
            }
            while (read && !whole) {
                const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
                if (n < 0) {
                    entryFailed(zip_error_code_zip(zip_file_get_error(entry.get())), 3);
                    read = false;
                    break;
                }
                if (n == 0) break;
                written += std::uint64_t(n);
                if (progress && total > 0) {
                    unpacked += std::uint64_t(n);
                    progress(std::min(1.0, double(unpacked) / double(total)));
                }
                // Unpacking stops at the size the entry states: a wrong key's garbage, or data
                // made to fill the disk, goes no further.
                if (written > stated) {
                    failures.push_back({name,
                                        "the entry unpacks past its stated size of " +
                                            std::to_string(stated) + " bytes",
                                        encrypted, 3});
                    read = false;
                    break;
                }
                writer->write({buffer.data(), static_cast<std::size_t>(n)});
            }
            if (!read) continue;  // the writer removes its temporary file
            // Unpacked databases are on the disk before they replace the working files.
            writer->flush();
        } catch (const std::exception& e) {
            return report(ArchiveExtraction::Failed, 4, name, e.what());
        }
        openedEncrypted = openedEncrypted || encrypted;
        pending.emplace_back(*file, std::move(writer));
    }

    // The password is wrong only when an entry's password check refused it and no entry was
    // read whole under it. An entry that passed its check and then fails its checksum or does
    // not inflate is damaged, whichever entries fail: a wrong key slips past the one-byte check
    // once in 256 tries per entry, while a damaged archive would otherwise ask for its password
    // again and again. An entry that fails although it is not encrypted is damaged as well.
    const bool refused =
        std::any_of(failures.begin(), failures.end(), [](const Failure& f) { return f.refused; });
    for (const Failure& f : failures)
        if (!refused || !f.maybePassword || openedEncrypted)
            return report(ArchiveExtraction::Damaged, f.step, f.entry, f.reason);
    if (!failures.empty()) {
        if (problem) *problem = {failures.front().entry, failures.front().reason};
        return ArchiveExtraction::WrongPassword;
    }
    if (pending.size() < 2) {
        if (problem) *problem = {"", "the archive lacks the message database or the address book"};
        return ArchiveExtraction::MissingEntries;
    }
    for (auto& [file, writer] : pending) {
        try {
            writer->commit();
        } catch (const std::exception& e) {
            return report(ArchiveExtraction::Failed, 5, std::string(file), e.what());
        }
    }
    if (attachments)
        *attachments =
            restoreAttachments(archive.get(), workFolder, attachments->folder, password, log);
    if (progress) progress(1.0);
    return ArchiveExtraction::Extracted;
}

}  // namespace quill
