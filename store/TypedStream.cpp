#include "store/TypedStream.h"

#include <cstdint>
#include <vector>

namespace quill {

namespace {

// Marker bytes of the stream, as signed values. Any other byte is an integer of its own.
constexpr int kTagInteger2 = -127;  // a 16-bit little-endian integer follows
constexpr int kTagInteger4 = -126;  // a 32-bit little-endian integer follows
constexpr int kTagFloat = -125;     // a float or double of the declared type follows
constexpr int kTagNew = -124;       // a string, class or object defined here for the first time
constexpr int kTagNil = -123;
constexpr int kTagEndOfObject = -122;
constexpr int kLastTag = -111;
// References to earlier strings, classes and objects count up from here.
constexpr int kFirstReference = kLastTag + 1;

// Deep nesting only comes from a hostile stream; a message body nests two or three levels.
constexpr int kMaxDepth = 32;

struct Failed {};

class Decoder {
public:
    explicit Decoder(std::string_view bytes) : data_(bytes) {}

    std::optional<std::string> run() {
        try {
            readHeader();
            // The stream is a series of typed values; the text is in the first string object.
            while (pos_ < data_.size()) {
                readGroup(readSharedString(readByte()), 0, false);
                if (found_) return std::move(text_);
            }
        } catch (const Failed&) {
        }
        return std::nullopt;
    }

private:
    [[noreturn]] static void fail() { throw Failed{}; }

    int readByte() {
        if (pos_ >= data_.size()) fail();
        return static_cast<std::int8_t>(data_[pos_++]);
    }
    std::uint64_t readLittleEndian(std::size_t size) {
        if (data_.size() - pos_ < size) fail();
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= std::uint64_t(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
        pos_ += size;
        return value;
    }

    // An integer whose first byte has already been read.
    std::int64_t readInteger(int head) {
        if (head == kTagInteger2) return static_cast<std::int16_t>(readLittleEndian(2));
        if (head == kTagInteger4) return static_cast<std::int32_t>(readLittleEndian(4));
        if (head >= -128 && head <= kLastTag) fail();  // a marker where a number belongs
        return head;
    }
    // A length: as an integer, but a single byte counts unsigned (writers use the long forms
    // for anything the markers would shadow, so this only widens what is accepted).
    std::size_t readLength() {
        const int head = readByte();
        std::uint64_t n = 0;
        if (head == kTagInteger2)
            n = readLittleEndian(2);
        else if (head == kTagInteger4)
            n = readLittleEndian(4);
        else if (head <= kLastTag)
            fail();  // a marker where a length belongs
        else
            n = static_cast<std::uint8_t>(head);
        if (n > data_.size() - pos_) fail();
        return static_cast<std::size_t>(n);
    }
    std::string_view readBytes(std::size_t n) {
        if (data_.size() - pos_ < n) fail();
        std::string_view bytes = data_.substr(pos_, n);
        pos_ += n;
        return bytes;
    }
    std::size_t readReference(int head, std::size_t tableSize) {
        const std::int64_t n = readInteger(head) - kFirstReference;
        if (n < 0 || std::uint64_t(n) >= tableSize) fail();
        return static_cast<std::size_t>(n);
    }

    void readHeader() {
        if (readInteger(readByte()) != 4) fail();
        if (readBytes(readLength()) != "streamtyped") fail();
        (void)readInteger(readByte());  // the writer's system version
    }

    // A string shared by reference after its first appearance: type encodings, class names.
    std::string_view readSharedString(int head) {
        if (head == kTagNew) {
            strings_.push_back(readBytes(readLength()));
            return strings_.back();
        }
        if (head == kTagNil) return {};
        return strings_[readReference(head, strings_.size())];
    }

    // A class and its chain of superclasses; returns the name of the first.
    std::string_view readClass(int head) {
        std::string_view first;
        bool atFirst = true;
        for (;;) {
            if (head == kTagNil) return first;
            if (head != kTagNew) {
                const Shared& s = objects_[readReference(head, objects_.size())];
                if (!s.isClass) fail();
                return atFirst ? s.name : first;
            }
            const std::string_view name = readSharedString(readByte());
            (void)readInteger(readByte());  // the class version
            objects_.push_back({name, true});
            if (atFirst) first = name;
            atFirst = false;
            head = readByte();
        }
    }

    void readObject(int head, int depth) {
        if (head == kTagNil) return;
        if (head != kTagNew) {
            (void)readReference(head, objects_.size());  // an object seen before
            return;
        }
        if (depth > kMaxDepth) fail();
        const std::size_t self = objects_.size();
        objects_.push_back({{}, false});  // the object takes its number before its class
        const std::string_view cls = readClass(readByte());
        objects_[self].name = cls;
        const bool isString = cls == "NSString" || cls == "NSMutableString";
        for (;;) {
            const int next = readByte();
            if (next == kTagEndOfObject) return;
            readGroup(readSharedString(next), depth + 1, isString);
            if (found_) return;
        }
    }

    // The values of one type encoding, such as "@", "+", "iI" or "[4c]".
    void readGroup(std::string_view encoding, int depth, bool inString) {
        if (encoding.empty()) fail();
        std::size_t at = 0;
        while (at < encoding.size() && !found_)
            readValue(encoding, at, depth, inString);
    }

    void readValue(std::string_view encoding, std::size_t& at, int depth, bool inString) {
        const char type = encoding[at++];
        switch (type) {
            case 'c':
            case 'C':
            case 's':
            case 'S':
            case 'i':
            case 'I':
            case 'l':
            case 'L':
            case 'q':
            case 'Q':
                (void)readInteger(readByte());
                return;
            case 'f':
            case 'd':
                if (const int head = readByte(); head == kTagFloat)
                    (void)readBytes(type == 'f' ? 4 : 8);
                else
                    (void)readInteger(head);  // a whole number is written as an integer
                return;
            case '@':
                readObject(readByte(), depth);
                return;
            case '#':
                (void)readClass(readByte());
                return;
            case ':':
            case '*':
                (void)readSharedString(readByte());
                return;
            case '+': {
                const std::string_view bytes = readBytes(readLength());
                if (inString) {
                    text_.assign(bytes);
                    found_ = true;
                }
                return;
            }
            default:
                // Arrays, structures and anything rarer do not come before a message's text.
                fail();
        }
    }

    struct Shared {
        std::string_view name;  // the class name, or the class of an object
        bool isClass;
    };

    std::string_view data_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> strings_;
    std::vector<Shared> objects_;
    std::string text_;
    bool found_ = false;
};

}  // namespace

std::optional<std::string> DecodeTypedStreamText(std::string_view stream) {
    return Decoder(stream).run();
}

}  // namespace quill
