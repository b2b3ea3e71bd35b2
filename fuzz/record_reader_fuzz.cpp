// The backup record reader on a record held in memory: the trailer, the offset table, the key
// search and the extraction of the data value.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/Error.h"
#include "fuzz/FuzzScratch.h"
#include "link/RecordReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path work = quill::fuzz::emptyFolder("work");
    quill::BackupIndex index;
    try {
        quill::ReadRecordContent(std::span(data, size), "fuzz.mdbackup", work, index);
    } catch (const quill::Error&) {
        // A record that cannot be read is reported, which is what is expected of bad input.
    }
    return 0;
}
