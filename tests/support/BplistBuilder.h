#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/Files.h"

namespace quill::test {

// One key of a flat record dictionary with its value: an ASCII string or a data blob.
struct RecordField {
    enum class Kind { String, Data };
    std::string key;
    std::string value;
    Kind kind = Kind::String;

    static RecordField string(std::string key, std::string value) {
        return {std::move(key), std::move(value), Kind::String};
    }
    static RecordField data(std::string key, std::string bytes) {
        return {std::move(key), std::move(bytes), Kind::Data};
    }
};

// A binary property list (bplist00) holding one flat dictionary: object 0 is the dictionary,
// objects 1..N its keys and N+1..2N their values, stored in table order.
struct BuiltRecord {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> offsets;  // offset table entries, object i at offsets[i]
    std::uint64_t tablePosition = 0;
    int offsetSize = 0;

    // Where the trailer's fields lie, for tests that break them.
    [[nodiscard]] std::size_t trailerStart() const { return bytes.size() - 32; }
    // Rewrites offset table entry i (in the record's offset size).
    void setOffset(std::size_t i, std::uint64_t value);
    // Rewrites an 8-byte trailer field at `fromEnd` bytes before the end (24: object count,
    // 8: offset table position).
    void setTrailerNumber(std::size_t fromEnd, std::uint64_t value);
};

struct RecordLayout {
    // Bytes per offset table entry: 1 to 4 (or 8), 0 for the smallest that fits.
    int offsetSize = 0;
    // Bytes of the length object of each data value: 1, 2, 4 or 8, 0 for the smallest that fits.
    int lengthSize = 0;
    // Bytes of padding after the header, to push offsets past 8, 16 or 24 bits.
    std::size_t padding = 0;
};

BuiltRecord buildRecord(const std::vector<RecordField>& fields, const RecordLayout& layout = {});

// A record as a device backup has it: keys Data, Domain, Path, Version in that order.
BuiltRecord buildBackupRecord(const std::string& devicePath, const std::string& data);

}  // namespace quill::test

namespace quill::test {

// Property lists of `depth` arrays each holding the next, the innermost empty: what a crafted
// file uses to overflow a parser that recurses. A binary one (bplist00) and an XML one.
std::string nestedArraysBplist(std::size_t depth);
std::string nestedArraysXml(std::size_t depth);

}  // namespace quill::test
