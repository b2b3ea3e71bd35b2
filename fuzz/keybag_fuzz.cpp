// The key bag of an encrypted backup: its items, and, for bags that ask for few rounds, the
// unlock with the key unwraps it leads to.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/Error.h"
#include "link/KeyBag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        quill::KeyBag bag = quill::KeyBag::parse(std::span(data, size));
        // The rounds come from the input; only cheap derivations are run, so that a bag asking
        // for billions of rounds is not taken for a hang.
        if (bag.sha1Rounds() <= 16 && bag.sha256Rounds() <= 16 && bag.unlock("pw")) {
            for (const quill::KeyBag::ClassKey& key : bag.classKeys())
                (void)bag.unwrapFileKey(key.protectionClass, key.wrappedKey);
        }
    } catch (const quill::Error&) {
        // A bag that cannot be read is reported, which is what is expected of bad input.
    }
    try {
        (void)quill::StoredFileKey::parse(
            std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const quill::Error&) {
    }
    return 0;
}
