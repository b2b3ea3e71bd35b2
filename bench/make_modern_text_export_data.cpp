// Writes the data of the text export benchmark in the newer layout: a message database of
// 1,000,000 messages from 2,000 numbers, dates in nanoseconds, half of the texts only in the
// archived body, 5% of the messages in 100 group chats of three to five people; and the address
// book of 1,000 contacts of the older benchmark.
// Usage: make_modern_text_export_data <folder> [messages]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/MessageText.h"
#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TypedStreamBuilder.h"

namespace fs = std::filesystem;
using namespace quill::test;
using quill::bench::messageText;

namespace {

constexpr int kNumbers = 2000;
constexpr int kContacts = 1000;
constexpr int kGroups = 100;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: make_modern_text_export_data <folder> [messages]\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const long messages = argc > 2 ? std::atol(argv[2]) : 1'000'000;
    fs::create_directories(folder);
    const fs::path sms = folder / "sms.db", book = folder / "AddressBook.sqlitedb";
    fs::remove(sms);
    fs::remove(book);

    std::mt19937 random(20170919);
    std::uniform_int_distribution<int> digit(0, 9);
    std::vector<std::string> numbers;
    std::set<std::string> taken;
    while (numbers.size() < kNumbers) {
        std::string n = "555";
        for (int d = 0; d < 7; ++d)
            n += char('0' + digit(random));
        if (taken.insert(n).second) numbers.push_back(n);
    }
    std::vector<SampleContact> contacts;
    for (int i = 0; i < kContacts; ++i) {
        const std::string& n = numbers[std::size_t(i)];
        contacts.push_back({i + 1,
                            "First" + std::to_string(i),
                            "Last" + std::to_string(i),
                            {"+1 (" + n.substr(0, 3) + ") " + n.substr(3, 3) + "-" + n.substr(6)}});
    }
    createAddressBook(book.string(), contacts);

    ModernMessageDatabase db(sms.string());
    std::vector<std::int64_t> handles, chats;
    for (const std::string& n : numbers) {
        handles.push_back(db.AddHandle("+1" + n));
        chats.push_back(db.AddChat("+1" + n, "", {handles.back()}));
    }
    std::uniform_int_distribution<int> who(0, kNumbers - 1), members(3, 5), odds(0, 99),
        step(1, 200);
    struct Group {
        std::int64_t chat;
        std::vector<std::int64_t> handles;
    };
    std::vector<Group> groups;
    for (int g = 0; g < kGroups; ++g) {
        Group group;
        for (int m = members(random); m > 0; --m) {
            const std::int64_t h = handles[std::size_t(who(random))];
            if (std::find(group.handles.begin(), group.handles.end(), h) == group.handles.end())
                group.handles.push_back(h);
        }
        group.chat = db.AddChat("chat" + std::to_string(100000 + g),
                                g % 2 == 0 ? "Group " + std::to_string(g) : "", group.handles);
        groups.push_back(std::move(group));
    }

    std::int64_t date = 1640995200;  // 2022-01-01, then onwards through about three years
    std::uniform_int_distribution<int> pickGroup(0, kGroups - 1);
    for (long i = 0; i < messages; ++i) {
        ModernMessageDatabase::Message m;
        const std::string text = messageText(random);
        if (i % 2 == 0)
            m.text = text;
        else
            m.body = typedStreamBody(text);
        m.fromMe = odds(random) < 50;
        date += step(random);
        m.date = ModernMessageDatabase::Nanoseconds(date);
        if (odds(random) < 5) {
            const Group& g = groups[std::size_t(pickGroup(random))];
            m.chat = g.chat;
            if (!m.fromMe) m.handle = g.handles[std::size_t(odds(random)) % g.handles.size()];
        } else {
            const std::size_t n = std::size_t(who(random));
            m.chat = chats[n];
            m.handle = handles[n];
        }
        db.AddMessage(m);
    }
    db.Finish();
    std::printf("%s\n%s\n", sms.c_str(), book.c_str());
    return 0;
}
