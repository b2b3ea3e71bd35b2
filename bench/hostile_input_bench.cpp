// Figures for crafted input that once took the program minutes, and the headroom of the bound
// on SQL work:
//  - an address book of 100,000 numbers sharing their last four digits (about 4 MB): reading it
//    and attributing 200 addresses to it;
//  - a message database of the chat service era read in full: the most steps one statement
//    took against the bound the connection sets from the database's size.
// Usage: bench_hostile_input [numbers] [messages]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "store/MessageReader.h"
#include "store/MessageRows.h"
#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"
#include "tests/support/TypedStreamBuilder.h"

namespace fs = std::filesystem;

namespace {

// Processor seconds of this process: the machine may be shared, which wall time would show.
double cpuSeconds() {
    return double(std::clock()) / CLOCKS_PER_SEC;
}

void addressBook(const fs::path& folder, long numbers) {
    const std::string book = (folder / "ab.db").string();
    quill::test::execSql(
        book, std::string(quill::test::kAddressBookSchema) +
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " +
                  std::to_string(numbers) +
                  ") INSERT INTO ABMultiValue (UID, record_id, value) SELECT i, i, '+1 (555) ' || "
                  "printf('%07d', i) || '-1234' FROM n;"
                  "INSERT INTO ABPhoneLastFour SELECT UID, '1234' FROM ABMultiValue;"
                  "INSERT INTO ABPerson (ROWID, First, Last) SELECT record_id, 'First', 'Last' "
                  "FROM ABMultiValue;");
    const double start = cpuSeconds();
    quill::ContactMaps maps;
    quill::GenerateABLists(maps, book, {}, quill::OpenMode::ReadOnly);
    const double read = cpuSeconds() - start;
    const double attributing = cpuSeconds();
    std::size_t found = 0;
    for (int i = 0; i < 200; ++i)
        found += quill::AttributeAddress(
                     maps, "1555" + std::to_string(7000000 + i * 37) + "1234") != nullptr;
    std::printf(
        "address book: %ld numbers ending in 1234, %.1f MB: read in %.3f s, 200 addresses "
        "attributed in %.3f s of processor time (%zu found)\n",
        numbers, double(fs::file_size(book)) / 1e6, read, cpuSeconds() - attributing, found);
}

void workHeadroom(const fs::path& folder, long messages) {
    const std::string sms = (folder / "sms.db").string();
    {
        quill::test::ModernMessageDatabase db(sms);
        std::int64_t handles[100];
        for (int h = 0; h < 100; ++h)
            handles[h] = db.AddHandle("+1555000" + std::to_string(1000 + h));
        const std::int64_t chat = db.AddChat("chat1", "", {handles[0], handles[1], handles[2]});
        for (long m = 0; m < messages; ++m) {
            quill::test::ModernMessageDatabase::Message message;
            if (m % 2)
                message.text = "message " + std::to_string(m);
            else
                message.body = quill::test::typedStreamBody("body " + std::to_string(m));
            message.handle = handles[m % 100];
            message.chat = m % 20 == 0 ? chat : 0;
            message.date = m;
            db.AddMessage(message);
        }
    }
    const double start = cpuSeconds();
    quill::TSQLiteDatabase db(sms, {}, quill::OpenMode::ReadOnly);
    quill::MessageStore store;
    const auto rows = quill::OpenMessageRows(db, store);
    std::printf(
        "message database: %ld messages, %.1f MB, read in %.2f s of processor time: the largest "
        "statement "
        "took %.3g steps of its bound of %.3g (%.2f%%)\n",
        messages, double(fs::file_size(sms)) / 1e6, cpuSeconds() - start, double(db.LargestWork()),
        double(db.WorkLimit()), 100.0 * double(db.LargestWork()) / double(db.WorkLimit()));
    (void)rows;
}

}  // namespace

int main(int argc, char** argv) {
    const long numbers = argc > 1 ? std::atol(argv[1]) : 100000;
    const long messages = argc > 2 ? std::atol(argv[2]) : 200000;
    quill::test::TempDir dir;
    addressBook(dir.path(), numbers);
    workHeadroom(dir.path(), messages);
    return 0;
}
