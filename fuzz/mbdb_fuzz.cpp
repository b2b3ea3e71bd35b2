// The Manifest.mbdb of a backup: its header, its length-prefixed strings, the fixed fields and
// the properties of every record.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/Error.h"
#include "link/Mbdb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        for (const quill::MbdbRecord& r : quill::parseMbdb(std::span(data, size)))
            (void)r.isRegularFile();
    } catch (const quill::Error&) {
        // A manifest that cannot be read is reported, which is what is expected of bad input.
    }
    return 0;
}
