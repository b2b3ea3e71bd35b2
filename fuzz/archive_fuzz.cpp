// The archive opener on an archive file: the ZIP directory, the entry names, decryption under
// the default password and a user's password, inflation and the checks of what was unpacked.
#include <cstddef>
#include <cstdint>

#include "common/Error.h"
#include "export/OrbxArchive.h"
#include "fuzz/FuzzScratch.h"

// The user's password of the seed archives that are not written under the default one.
constexpr const char* kSeedPassword = "fuzz-pw";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path archive = quill::fuzz::writeInput("in.orbx", data, size);
    const std::filesystem::path out = quill::fuzz::emptyFolder("out");
    const quill::LogSink log = [](const std::string&) {};
    try {
        if (quill::extractOrbxArchive(archive, out, quill::kDefaultArchivePassword, log) ==
            quill::ArchiveExtraction::WrongPassword)
            quill::extractOrbxArchive(archive, out, kSeedPassword, log);
    } catch (const quill::Error&) {
        // Not a ZIP archive: reported, as expected of bad input.
    }
    return 0;
}
