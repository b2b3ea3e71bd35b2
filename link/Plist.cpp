#include "link/Plist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "common/Error.h"
#include "common/FileIo.h"

namespace quill {

namespace {

std::uint64_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < size; ++i)
        n = (n << 8) | bytes[at + i];
    return n;
}

// The nesting of a binary property list: its objects are walked from the top object through
// the references of its arrays, sets and dictionaries (keys as well as values, as the parser
// follows both), each object once, with a stack of its own. What the parser would refuse
// (references or offsets out of range) ends a path there; a container that holds itself is
// refused here, since the parser would follow it for ever.
bool binaryNestingWithin(std::span<const std::uint8_t> b, std::size_t limit) {
    if (b.size() < 8 + 32) return true;
    const std::size_t trailer = b.size() - 32;
    const std::size_t offsetSize = b[trailer + 6], refSize = b[trailer + 7];
    const std::uint64_t objects = bigEndian(b, trailer + 8, 8);
    const std::uint64_t top = bigEndian(b, trailer + 16, 8);
    const std::uint64_t table = bigEndian(b, trailer + 24, 8);
    if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || objects == 0 ||
        top >= objects || table >= trailer || objects > (trailer - table) / offsetSize)
        return true;  // the parser refuses it before it builds anything

    struct Container {
        std::size_t refs = 0;     // where its references start
        std::uint64_t count = 0;  // how many references it holds
    };
    // The container an object is, or nothing for any other object or a bad one.
    auto containerAt = [&](std::uint64_t index) -> std::optional<Container> {
        const std::uint64_t offset =
            bigEndian(b, std::size_t(table + index * offsetSize), offsetSize);
        if (offset >= trailer) return std::nullopt;
        std::size_t at = std::size_t(offset);
        const std::uint8_t marker = b[at++];
        const unsigned type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) return std::nullopt;
        std::uint64_t count = marker & 0xF;
        if (count == 0xF) {
            if (at >= trailer || (b[at] >> 4) != 0x1) return std::nullopt;
            const std::size_t size = std::size_t(1) << (b[at] & 0xF);
            ++at;
            if (size > 8 || size > trailer - at) return std::nullopt;
            count = bigEndian(b, at, size);
            at += size;
        }
        if (type == 0xD) count *= 2;  // the keys, then the values
        // References past the end are where the parser stops; the ones before still count.
        count = std::min<std::uint64_t>(count, (trailer - at) / refSize);
        return Container{at, count};
    };

    enum : std::uint8_t { Unseen, Open, Done };
    std::vector<std::uint8_t> state(std::size_t(objects), Unseen);
    std::vector<std::uint32_t> depth(std::size_t(objects), 0);  // of a Done container
    struct Frame {
        std::uint64_t index;
        Container container;
        std::uint64_t next = 0;
        std::uint32_t deepest = 0;  // of its children so far
    };
    std::vector<Frame> stack;
    const std::optional<Container> root = containerAt(top);
    if (!root) return true;
    state[std::size_t(top)] = Open;
    stack.push_back({top, *root});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.container.count) {
            const std::uint32_t d = frame.deepest + 1;
            state[std::size_t(frame.index)] = Done;
            depth[std::size_t(frame.index)] = d;
            stack.pop_back();
            if (!stack.empty()) stack.back().deepest = std::max(stack.back().deepest, d);
            continue;
        }
        const std::uint64_t child =
            bigEndian(b, frame.container.refs + std::size_t(frame.next * refSize), refSize);
        ++frame.next;
        if (child >= objects) continue;
        switch (state[std::size_t(child)]) {
            case Done:
                frame.deepest = std::max(frame.deepest, depth[std::size_t(child)]);
                break;
            case Open:
                return false;  // a container inside itself
            case Unseen:
                if (const std::optional<Container> c = containerAt(child)) {
                    if (stack.size() >= limit) return false;
                    state[std::size_t(child)] = Open;
                    stack.push_back({child, *c});
                } else {
                    state[std::size_t(child)] = Done;
                }
                break;
        }
    }
    return true;
}

// The nesting of an XML property list: its <array> and <dict> elements that are not empty-element
// tags. The count errs on the side of more nesting wherever a parser could read the text
// otherwise: a tag name is matched in any letter case and up to any character that cannot go on
// a name (a parser may stop at a NUL), only "<array/>" and "<array />" are taken for empty
// elements, only a plain "</array>" ends one, and an element that ends inside a comment, a
// CDATA section, a processing instruction or a declaration does not end for this count.
bool xmlNestingWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    auto skipTo = [&](std::size_t from, std::string_view end) {
        const std::size_t at = text.find(end, from);
        return at == std::string_view::npos ? text.size() : at + end.size();
    };
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    auto nameChar = [&](char c) {
        c = lower(c);
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
    };
    // The length of the container name at `at` ("array" or "dict"), or 0.
    auto containerName = [&](std::size_t at) -> std::size_t {
        for (std::string_view name : {std::string_view("array"), std::string_view("dict")}) {
            if (text.size() - std::min(at, text.size()) < name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < name.size() && same; ++i)
                same = lower(text[at + i]) == name[i];
            if (same && (at + name.size() == text.size() || !nameChar(text[at + name.size()])))
                return name.size();
        }
        return 0;
    };
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    auto countOpens = [&](std::size_t from, std::size_t to) {
        // Openings inside a skipped part count all the same.
        for (std::size_t i = from; i < to; ++i)
            if (text[i] == '<' && containerName(i + 1) != 0 && ++depth > limit) return false;
        return true;
    };
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        std::size_t end;
        if (rest.starts_with("<!--")) {
            end = skipTo(at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            end = skipTo(at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            end = skipTo(at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            // A declaration, with an internal subset in brackets when it has one.
            const std::size_t bracket = text.find('[', at), close = text.find('>', at);
            end = bracket < close ? skipTo(skipTo(bracket, "]"), ">") : skipTo(at, ">");
        } else {
            if (rest.starts_with("</")) {
                const std::size_t n = containerName(at + 2);
                std::size_t after = at + 2 + n;
                while (n != 0 && after < text.size() && isSpace(text[after]))
                    ++after;
                if (n != 0 && after < text.size() && text[after] == '>' && depth > 0) --depth;
            } else if (const std::size_t n = containerName(at + 1); n != 0) {
                std::size_t after = at + 1 + n;
                while (after < text.size() && isSpace(text[after]))
                    ++after;
                const bool empty = text.compare(after, 2, "/>") == 0;
                if (!empty && ++depth > limit) return false;
            }
            ++at;
            continue;
        }
        if (!countOpens(at + 1, end)) return false;
        at = end;
    }
    return true;
}

}  // namespace

bool plistNestingWithin(std::span<const std::uint8_t> bytes, std::size_t limit) {
    constexpr std::string_view kBinary = "bplist";
    if (bytes.size() >= kBinary.size() &&
        std::memcmp(bytes.data(), kBinary.data(), kBinary.size()) == 0)
        return binaryNestingWithin(bytes, limit);
    return xmlNestingWithin(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), limit);
}

Plist::Plist(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return;
    if (!plistNestingWithin(bytes, kMaxPlistNesting)) throw PlistNestingError();
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), std::uint32_t(bytes.size()),
                      &root);
    root_.reset(root);
}

Plist Plist::fromFile(const std::filesystem::path& path) {
    MappedFile file(path);
    std::optional<Plist> read;
    try {
        read.emplace(file.bytes());
    } catch (const PlistNestingError&) {
        throw PlistNestingError(path.string());
    }
    Plist plist = std::move(*read);
    if (!plist) throw Error("Not a property list: " + path.string());
    return plist;
}

plist_t plistItem(plist_t dict, const char* key) {
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
    return plist_dict_get_item(dict, key);
}

std::optional<std::string> plistString(plist_t dict, const char* key) {
    plist_t node = plistItem(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    std::free(value);
    return text;
}

std::optional<std::string> plistData(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_DATA) return std::nullopt;
    char* value = nullptr;
    std::uint64_t length = 0;
    plist_get_data_val(node, &value, &length);
    std::string bytes(value ? value : "", value ? length : 0);
    std::free(value);
    return bytes;
}

std::optional<std::string> plistDataItem(plist_t dict, const char* key) {
    return plistData(plistItem(dict, key));
}

std::optional<std::uint64_t> plistUnsigned(plist_t dict, const char* key) {
    plist_t node = plistItem(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
    std::uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return value;
}

std::optional<bool> plistBool(plist_t dict, const char* key) {
    plist_t node = plistItem(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
    std::uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::optional<std::int64_t> plistDate(plist_t dict, const char* key) {
    plist_t node = plistItem(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_DATE) return std::nullopt;
    std::int32_t seconds = 0, micros = 0;
    plist_get_date_val(node, &seconds, &micros);
    // libplist counts from 2001-01-01, the reference date of property lists.
    return std::int64_t(seconds) + 978307200;
}

}  // namespace quill
