// The property lists of a backup (Info.plist, Manifest.plist, .mdinfo, the file records of
// Manifest.db): the nesting guard, then libplist's parser on what the guard lets through, and
// the typed looks the readers take. The guard must never count less nesting than the tree the
// parser builds: checked against the tree itself at a small limit.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/Error.h"
#include "link/Plist.h"

namespace {

constexpr std::size_t kSmallLimit = 6;

// The nesting of the parsed tree, counted up to one past `cap`.
std::size_t treeNesting(plist_t node, std::size_t cap) {
    if (cap == 0) return 1;
    std::size_t deepest = 0;
    switch (plist_get_node_type(node)) {
        case PLIST_ARRAY:
            for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i)
                deepest = std::max(deepest, treeNesting(plist_array_get_item(node, i), cap - 1));
            return deepest + 1;
        case PLIST_DICT: {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                // Values only: libplist asserts on a key node of another type when its key is
                // asked for, which the program never does (it looks keys up by name).
                plist_t value = nullptr;
                plist_dict_next_item(node, it, nullptr, &value);
                if (value == nullptr) break;
                deepest = std::max(deepest, treeNesting(value, cap - 1));
            }
            std::free(it);
            return deepest + 1;
        }
        default:
            return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const quill::Plist plist(bytes);
        if (!plist) return 0;
        if (quill::plistNestingWithin(bytes, kSmallLimit) &&
            treeNesting(plist.root(), kSmallLimit + 1) > kSmallLimit)
            std::abort();  // the guard let through a list deeper than it counted
        (void)quill::plistString(plist.root(), "Product Version");
        (void)quill::plistDate(plist.root(), "Last Backup Date");
        (void)quill::plistBool(plist.root(), "IsEncrypted");
        (void)quill::plistDataItem(plist.root(), "BackupKeyBag");
        (void)quill::plistUnsigned(plist.root(), "Size");
    } catch (const quill::Error&) {
        // Nested too deep: refused, which is what is expected of such input.
    }
    return 0;
}
