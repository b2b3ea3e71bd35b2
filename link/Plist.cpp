#include "link/Plist.h"

#include <cstdlib>
#include <limits>

#include "common/Error.h"
#include "common/FileIo.h"

namespace quill {

Plist::Plist(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), std::uint32_t(bytes.size()),
                      &root);
    root_.reset(root);
}

Plist Plist::fromFile(const std::filesystem::path& path) {
    MappedFile file(path);
    Plist plist(file.bytes());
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
