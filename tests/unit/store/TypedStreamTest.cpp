#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/TypedStream.h"
#include "tests/support/TypedStreamBuilder.h"

namespace quill {
namespace {

using test::typedStreamBody;
using test::TypedStreamWriter;

TEST(TypedStreamTest, ReadsTheTextOfTheFirstStringObject) {
    const std::string emoji = "Hi \xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD caf\xC3\xA9";  // 👋🏽 café
    struct Case {
        std::string name, text, stringClass;
    } cases[] = {
        {"short", "See you at 8", "NSString"},
        {"mutable string", "On my way", "NSMutableString"},
        {"emoji and accents", emoji, "NSString"},
        {"empty", "", "NSString"},
        {"two-byte length", std::string(300, 'x'), "NSString"},
        {"four-byte length", std::string(70'000, 'y'), "NSString"},
        {"a line break", "one\ntwo", "NSString"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeTypedStreamText(typedStreamBody(c.text, c.stringClass)), c.text) << c.name;
}

TEST(TypedStreamTest, ATruncatedStreamGivesNothingUntilTheTextIsWhole) {
    const std::string text = "Truncated somewhere";
    const std::string body = typedStreamBody(text);
    const std::size_t textEnd = body.find(text) + text.size();
    for (std::size_t n = 0; n < body.size(); ++n) {
        const auto decoded = DecodeTypedStreamText(std::string_view(body).substr(0, n));
        if (n < textEnd)
            EXPECT_EQ(decoded, std::nullopt) << n;
        else
            EXPECT_EQ(decoded, text) << n;
    }
}

TEST(TypedStreamTest, DamagedOrForeignStreamsGiveNothing) {
    const std::string good = typedStreamBody("hello");
    const std::size_t lengthAt = good.find("hello") - 1;

    std::string pastTheEnd = good;
    pastTheEnd[lengthAt] = 0x7F;  // 127 bytes where 5 and the rest of the stream are
    pastTheEnd.resize(lengthAt + 60);
    std::string pastTheEndLong = good.substr(0, lengthAt);
    pastTheEndLong +=
        "\x82\xFF\xFF\xFF\x7F"
        "hello";  // a length of 2^31 - 1

    std::string badHeader = good;
    badHeader[5] = 'X';  // "strXamtyped"

    // An attributed string whose only content is a dictionary: no string anywhere.
    TypedStreamWriter noString;
    noString.sharedString("@").newObject("NSAttributedString", 0);
    noString.sharedString("@").newObject("NSDictionary", 0);
    noString.sharedString("i").integer(0).byte(0x86).byte(0x86);

    // A string encoding that refers to a shared string never defined.
    TypedStreamWriter badReference;
    badReference.sharedString("@").newObject("NSString", 1);
    badReference.integer(-110 + 40).length(5).raw("hello");

    // Objects nested far deeper than any message body.
    TypedStreamWriter deep;
    for (int i = 0; i < 5000; ++i)
        deep.sharedString("@").newObject("NSArray", 0);

    // A string object whose value has a type the decoder does not know.
    TypedStreamWriter unknownType;
    unknownType.sharedString("@").newObject("NSString", 1);
    unknownType.sharedString("{?=ii}").integer(1).integer(2);

    struct Case {
        std::string name, bytes;
    } cases[] = {
        {"empty", ""},
        {"header only", TypedStreamWriter().bytes()},
        {"length past the end", pastTheEnd},
        {"32-bit length past the end", pastTheEndLong},
        {"another signature", badHeader},
        {"plain text", "hello, not a typed stream"},
        {"no string", noString.bytes()},
        {"unknown reference", badReference.bytes()},
        {"deep nesting", deep.bytes()},
        {"unknown type", unknownType.bytes()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeTypedStreamText(c.bytes), std::nullopt) << c.name;
}

}  // namespace
}  // namespace quill
