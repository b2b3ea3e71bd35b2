#include "tests/support/TypedStreamBuilder.h"

#include <algorithm>

namespace quill::test {

namespace {
constexpr int kFirstReference = -110;
}

TypedStreamWriter::TypedStreamWriter() {
    integer(4);
    length(11).raw("streamtyped");
    integer(1000);
}

TypedStreamWriter& TypedStreamWriter::byte(std::uint8_t value) {
    out_.push_back(static_cast<char>(value));
    return *this;
}

TypedStreamWriter& TypedStreamWriter::raw(std::string_view bytes) {
    out_.append(bytes);
    return *this;
}

TypedStreamWriter& TypedStreamWriter::integer(std::int64_t value) {
    if (value >= -110 && value <= 127) return byte(static_cast<std::uint8_t>(value));
    const bool shortForm = value >= -32768 && value <= 32767;
    byte(shortForm ? 0x81 : 0x82);
    for (int i = 0; i < (shortForm ? 2 : 4); ++i)
        byte(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    return *this;
}

TypedStreamWriter& TypedStreamWriter::length(std::size_t value) {
    return integer(static_cast<std::int64_t>(value));
}

TypedStreamWriter& TypedStreamWriter::sharedString(std::string_view text) {
    auto known = std::find(strings_.begin(), strings_.end(), text);
    if (known != strings_.end()) return integer(kFirstReference + (known - strings_.begin()));
    strings_.emplace_back(text);
    byte(0x84).length(text.size()).raw(text);
    return *this;
}

TypedStreamWriter& TypedStreamWriter::classChain(std::string_view name, int version,
                                                 std::string_view superclass) {
    for (;;) {
        auto known = std::find(objects_.begin(), objects_.end(), name);
        if (known != objects_.end()) return integer(kFirstReference + (known - objects_.begin()));
        objects_.emplace_back(name);
        byte(0x84).sharedString(name).integer(version);
        if (superclass.empty()) return byte(0x85);
        name = superclass;
        superclass = name == "NSObject" ? "" : "NSObject";
        version = 0;
    }
}

TypedStreamWriter& TypedStreamWriter::newObject(std::string_view cls, int version,
                                                std::string_view superclass) {
    byte(0x84);
    objects_.emplace_back();
    return classChain(cls, version, superclass);
}

std::string typedStreamBody(std::string_view text, std::string_view stringClass) {
    TypedStreamWriter w;
    w.sharedString("@").newObject("NSMutableAttributedString", 0, "NSAttributedString");
    w.sharedString("@").newObject(stringClass, 1);
    w.sharedString("+").length(text.size()).raw(text);
    w.byte(0x86);  // end of the string
    // One attribute run over the whole text: its range, then a dictionary of one entry.
    w.sharedString("iI").integer(1).length(text.size());
    w.sharedString("@").newObject("NSDictionary", 0);
    w.sharedString("i").integer(1);
    w.sharedString("@").newObject("NSString", 1);
    w.sharedString("+").length(29).raw("__kIMMessagePartAttributeName");
    w.byte(0x86);
    w.sharedString("@").newObject("NSNumber", 0, "NSValue");
    w.sharedString("*").sharedString("i");  // the value's type, then the value
    w.sharedString("i").integer(0);
    w.byte(0x86);
    w.byte(0x86);  // end of the dictionary
    w.byte(0x86);  // end of the attributed string
    return w.bytes();
}

}  // namespace quill::test
