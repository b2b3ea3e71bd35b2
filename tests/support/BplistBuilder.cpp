#include "tests/support/BplistBuilder.h"

namespace quill::test {

namespace {

void appendNumber(std::vector<std::uint8_t>& out, std::uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

int smallestSize(std::uint64_t value) {
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFF) return 3;
    if (value <= 0xFFFFFFFF) return 4;
    return 8;
}

// An integer object: marker 0x1k and 2^k bytes.
void appendIntegerObject(std::vector<std::uint8_t>& out, std::uint64_t value, int size) {
    int k = size == 1 ? 0 : size == 2 ? 1 : size <= 4 ? 2 : 3;
    out.push_back(std::uint8_t(0x10 | k));
    appendNumber(out, value, 1 << k);
}

// A marker with the count in its low nibble, or 0xF and an integer object for 15 and more.
void appendMarker(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint64_t count,
                  int lengthSize) {
    if (count < 15) {
        out.push_back(std::uint8_t(type | count));
    } else {
        out.push_back(std::uint8_t(type | 0x0F));
        appendIntegerObject(out, count, lengthSize ? lengthSize : smallestSize(count));
    }
}

void appendObject(std::vector<std::uint8_t>& out, const std::string& value, RecordField::Kind kind,
                  int lengthSize) {
    appendMarker(out, kind == RecordField::Kind::Data ? 0x40 : 0x50, value.size(), lengthSize);
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

BuiltRecord buildRecord(const std::vector<RecordField>& fields, const RecordLayout& layout) {
    BuiltRecord r;
    std::vector<std::uint8_t>& out = r.bytes;
    const std::string magic = "bplist00";
    out.assign(magic.begin(), magic.end());
    out.insert(out.end(), layout.padding, 0);

    const std::size_t n = fields.size();
    const std::size_t objects = 2 * n + 1;
    const int refSize = smallestSize(objects);

    r.offsets.push_back(out.size());
    appendMarker(out, 0xD0, n, 0);
    for (std::size_t i = 0; i < 2 * n; ++i)
        appendNumber(out, i + 1, refSize);
    for (const RecordField& f : fields) {
        r.offsets.push_back(out.size());
        appendObject(out, f.key, RecordField::Kind::String, 0);
    }
    for (const RecordField& f : fields) {
        r.offsets.push_back(out.size());
        appendObject(out, f.value, f.kind,
                     f.kind == RecordField::Kind::Data ? layout.lengthSize : 0);
    }

    r.tablePosition = out.size();
    r.offsetSize = layout.offsetSize ? layout.offsetSize : smallestSize(r.tablePosition);
    if (smallestSize(r.tablePosition) > r.offsetSize)
        throw std::invalid_argument("offset size too small for this record");
    for (std::uint64_t offset : r.offsets)
        appendNumber(out, offset, r.offsetSize);

    out.insert(out.end(), 6, 0);  // unused bytes and sort version
    out.push_back(std::uint8_t(r.offsetSize));
    out.push_back(std::uint8_t(refSize));
    appendNumber(out, objects, 8);
    appendNumber(out, 0, 8);  // top object
    appendNumber(out, r.tablePosition, 8);
    return r;
}

BuiltRecord buildBackupRecord(const std::string& devicePath, const std::string& data) {
    return buildRecord(
        {RecordField::data("Data", data), RecordField::string("Domain", "HomeDomain"),
         RecordField::string("Path", devicePath), RecordField::string("Version", "4.0")});
}

void BuiltRecord::setOffset(std::size_t i, std::uint64_t value) {
    std::size_t at = tablePosition + i * std::size_t(offsetSize);
    for (int b = offsetSize - 1; b >= 0; --b)
        bytes[at++] = std::uint8_t(value >> (8 * b));
}

void BuiltRecord::setTrailerNumber(std::size_t fromEnd, std::uint64_t value) {
    std::size_t at = bytes.size() - fromEnd;
    for (int b = 7; b >= 0; --b)
        bytes[at++] = std::uint8_t(value >> (8 * b));
}

}  // namespace quill::test

namespace quill::test {

std::string nestedArraysBplist(std::size_t depth) {
    const std::uint64_t objects = depth + 1;
    const int refSize = smallestSize(objects) == 3 ? 4 : smallestSize(objects);
    std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (std::uint64_t i = 0; i < depth; ++i) {
        offsets.push_back(out.size());
        out.push_back(0xA1);  // an array of one: the next object
        appendNumber(out, i + 1, refSize);
    }
    offsets.push_back(out.size());
    out.push_back(0xA0);
    const std::uint64_t table = out.size();
    const int offsetSize = smallestSize(table) == 3 ? 4 : smallestSize(table);
    for (std::uint64_t offset : offsets)
        appendNumber(out, offset, offsetSize);
    out.insert(out.end(), 6, 0);
    out.push_back(std::uint8_t(offsetSize));
    out.push_back(std::uint8_t(refSize));
    appendNumber(out, objects, 8);
    appendNumber(out, 0, 8);
    appendNumber(out, table, 8);
    return std::string(out.begin(), out.end());
}

std::string nestedArraysXml(std::size_t depth) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    xml.reserve(xml.size() + depth * 15 + 20);
    for (std::size_t i = 0; i < depth; ++i)
        xml += "<array>";
    for (std::size_t i = 0; i < depth; ++i)
        xml += "</array>";
    return xml + "\n</plist>\n";
}

}  // namespace quill::test
