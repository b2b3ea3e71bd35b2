#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill::test {

// Writes archived message bodies the way the phone does: a typed stream holding an
// NSAttributedString whose string object carries the text, followed by its attribute runs.
class TypedStreamWriter {
public:
    TypedStreamWriter();  // the header: 04 0B "streamtyped" 81 E8 03

    TypedStreamWriter& integer(std::int64_t value);  // one byte, 0x81 + 16 bits or 0x82 + 32
    TypedStreamWriter& length(std::size_t value);
    TypedStreamWriter& raw(std::string_view bytes);
    TypedStreamWriter& byte(std::uint8_t value);
    // A shared string: new (0x84, length, bytes) the first time, a reference afterwards.
    TypedStreamWriter& sharedString(std::string_view text);
    // A new class and its superclasses up to NSObject, or a reference to one written before.
    TypedStreamWriter& classChain(std::string_view name, int version,
                                  std::string_view superclass = "NSObject");
    // A new object of that class: 0x84, its number taken, then its class.
    TypedStreamWriter& newObject(std::string_view cls, int version,
                                 std::string_view superclass = "NSObject");

    [[nodiscard]] const std::string& bytes() const { return out_; }

private:
    std::string out_;
    std::vector<std::string> strings_;
    std::vector<std::string> objects_;  // class names for classes, "" for objects
};

// A whole message body holding `text`, as the phone writes it.
[[nodiscard]] std::string typedStreamBody(std::string_view text,
                                          std::string_view stringClass = "NSString");

}  // namespace quill::test
