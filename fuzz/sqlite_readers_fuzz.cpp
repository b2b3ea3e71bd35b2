// The SQLite readers on a database image: the query layer, the address book reader and the
// message reader with its grouping, then the text export and the date texts of what was read.
// The image serves as both the message database and the address book, so one file can reach
// every table the readers know.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/Error.h"
#include "export/TextExport.h"
#include "fuzz/FuzzScratch.h"
#include "store/DateText.h"
#include "store/MessageReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path db = quill::fuzz::writeInput("sms.db", data, size);
    quill::MessageStore store;
    const quill::LogSink log = [](const std::string&) {};
    if (quill::GenerateSMSIndexPanel(store, db, db, log, quill::OpenMode::ReadOnly) ==
        quill::RebuildResult::Listed) {
        try {
            quill::WriteTextExport(store, quill::kAllPersonKey,
                                   quill::fuzz::scratchFolder() / "out.txt", ":");
        } catch (const quill::Error&) {
            // A file that cannot be written is reported, not a fault of the reader.
        }
        std::string line;
        for (std::size_t c = 0; c < store.ConversationIndex.Count(); ++c)
            quill::AppendDateText(line, store.ConversationIndex[c].Summary.Date, ":");
    }
    return 0;
}
