#include "tools/snapshot/SampleChat.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"

namespace quill::snapshot {

namespace {

using test::SampleContact;
using test::SampleMessage;

constexpr std::int64_t kStart = 1'735'725'600;  // 1 January 2025, 10:00 UTC

const std::array<const char*, 16> kLines = {
    "Morning! Are you up yet?",
    "Barely. Coffee first, then words.",
    "The train is late again, save me a seat at the back if you get there first.",
    "ok",
    "Did you see the photos from Saturday? The one by the lake came out really well.",
    "Haha yes",
    "I'll bring the maps and the good torch. You bring the snacks, and not the dry ones.",
    "On my way",
    "Can you call me when you have a minute? Nothing urgent.",
    "Sure, after five.",
    "Happy birthday!! Hope the day treats you kindly.",
    "Thank you!",
    "Remember to water the tomatoes while I am away, the small pot on the left needs the most.",
    "Done and done.",
    "See you at 8 at the usual place",
    "Perfect, thanks :)",
};

}  // namespace

void writeSampleChat(const std::filesystem::path& messagePath,
                     const std::filesystem::path& addressBookPath,
                     const std::optional<std::string>& longChatName) {
    const std::optional<std::string> first = longChatName ? longChatName : "Zoë";
    const std::optional<std::string> last =
        longChatName ? std::nullopt : std::optional<std::string>("Martin");
    test::createAddressBook(addressBookPath.string(),
                            {
                                {1, "Ada", "Lovelace", {"+44 (20) 7946-0018"}},
                                {2, "Grace", "Hopper", {"(555) 201-3344"}},
                                {3, first, last, {"+1 555 867 5309"}},
                                {4, "Alan", "Turing", {"+44 7700 900123"}},
                                {5, "Katherine", "Johnson", {"(555) 404-1918"}},
                                {6, "Linus", std::nullopt, {"+46 70 123 4567"}},
                                {7, "Margaret", "Hamilton", {"(555) 369-1969"}},
                            });

    std::vector<SampleMessage> messages;
    const auto say = [&](const char* address, std::int64_t at, std::string text, int flags) {
        messages.push_back({address, at, std::move(text), flags});
    };
    // One short exchange with everyone first, so the list has some variety.
    say("+442079460018", kStart, "Are we still on for the engine demo on Thursday?", 2);
    say("5552013344", kStart + 600, "Found a moth in relay 70. Taping it into the log book.", 2);
    say("+15558675309", kStart + 1200, "Café at 8? Ça marche.", 2);
    say("+447700900123", kStart + 1800, "The crossword today was a proper puzzle.", 2);
    say("5554041918", kStart + 2400, "Trajectory checks out. Tell them they can go.", 3);
    say("+46701234567", kStart + 3000, "Patch sent, have a look when you can.", 2);
    say("5553691969", kStart + 3600, "The priority display saved the landing.", 2);
    say("12345", kStart + 4200, "Your code is 482913", 2);
    say("+15550100999", kStart + 4800, "Unknown number says hi", 2);
    say("friend@example.org", kStart + 5400, "Lunch on Friday?", 2);

    // A long friendship with Zoë: bursts of messages a few minutes apart, a few hours or days
    // between the bursts, about 1,500 messages in all.
    std::int64_t at = kStart + 7200;
    for (int i = 0; i < 1500; ++i) {
        at += (i % 7 == 0) ? 3600 * (3 + i % 40) : 60 * (1 + i % 4);
        say("+15558675309", at, kLines[std::size_t(i) % kLines.size()],
            (i / 2 + i / 5) % 2 ? 2 : 3);
    }
    say("+442079460018", at + 60, "Yes, 3 pm. Bring the punched cards.", 3);
    say("5552013344", at + 120, "Tape it into the log book, then.", 3);
    test::createMessageDatabase(messagePath.string(), messages);
}

void writeSampleGroupChat(const std::filesystem::path& messagePath,
                          const std::filesystem::path& addressBookPath) {
    writeSampleChat(messagePath, addressBookPath);
    std::filesystem::remove(messagePath);
    test::ModernMessageDatabase group(messagePath.string());
    const auto ada = group.AddHandle("+442079460018"), grace = group.AddHandle("+15552013344"),
               alan = group.AddHandle("+447700900123");
    const auto chat = group.AddChat("chat1843", "Engine club", {ada, grace, alan});
    const std::int64_t start = 1'735'725'600;  // Jan 1, 2025
    struct Line {
        std::int64_t handle;  // 0: the user's own
        const char* text;
    };
    const Line lines[] = {
        {ada, "Shall we meet before the demo on Thursday?"},
        {grace, "Yes"},
        {0,
         "I can bring the punched cards and the notes on the mill, the store and the "
         "printer, if someone else carries the tea."},
        {alan,
         "Tea is mine. Also: does anyone know whether the hall has a projector, or do we "
         "need to bring the big screen from the office again?"},
        {ada, "It has one."},
        {0, "ok"},
        {grace, "Then see you all at 3."},
    };
    int minute = 0;
    for (const Line& line : lines) {
        test::ModernMessageDatabase::Message m;
        m.text = line.text;
        m.handle = line.handle;
        m.chat = chat;
        m.fromMe = line.handle == 0;
        m.date = test::ModernMessageDatabase::Nanoseconds(start + 60 * (minute += 3));
        group.AddMessage(m);
    }
}

}  // namespace quill::snapshot
