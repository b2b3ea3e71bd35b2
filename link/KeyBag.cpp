/*
 * Reads the key bag of an encrypted backup and opens it with a password. parse walks the
 * tag-length-value items into the header fields and a list of class keys, and refuses bags that no
 * password could open. unlock derives a key and unwraps each passcode-wrapped class key into
 * unwrapped_, setting failures aside in damaged_. unwrapFileKey works only after a successful
 * unlock, and StoredFileKey::parse splits a stored file key into the two arguments that call
 * takes.
 */
#include "link/KeyBag.h"

#include <algorithm>
#include <set>

#include "common/Error.h"
#include "link/BackupCrypto.h"

namespace quill {

namespace {

// This is a bit of a class key's WRAP value and is tested with &, so other bits may be set beside
// it.
constexpr std::uint32_t kWrapByPasscode = 2;

// Reads the bytes most significant first. Callers pass exactly four, since with more the high
// bytes would shift out. Example: 00 00 27 10 gives 10000.
std::uint32_t bigEndian32(std::string_view v) {
    std::uint32_t n = 0;
    for (unsigned char c : v)
        n = (n << 8) | c;
    return n;
}

std::uint32_t numberItem(std::string_view tag, std::string_view value) {
    if (value.size() != 4)
        throw Error("Key bag item " + std::string(tag) + " has " + std::to_string(value.size()) +
                    " bytes, not 4");
    return bigEndian32(value);
}

}  // namespace

KeyBag KeyBag::parse(std::span<const std::uint8_t> bytes) {
    KeyBag bag;
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t pos = 0;
    bool header = true;
    ClassKey* current = nullptr;
    bool seenUuid = false;
    while (pos < all.size()) {
        // Each item needs an 8-byte head (tag and length), so fewer bytes left means the bag is
        // cut off.
        if (all.size() - pos < 8)
            throw Error("Key bag item at " + std::to_string(pos) + " is cut off");
        const std::string_view tag = all.substr(pos, 4);
        const std::uint32_t length = bigEndian32(all.substr(pos + 4, 4));
        pos += 8;
        // The length is compared with what remains rather than summed with pos, so a huge length
        // cannot overflow.
        if (length > all.size() - pos)
            throw Error("Key bag item " + std::string(tag) + " of " + std::to_string(length) +
                        " bytes runs past the end");
        const std::string_view value = all.substr(pos, length);
        pos += length;

        if (tag == "UUID") {
            // The first UUID is the bag's own; each later one starts a class key.
            if (seenUuid) {
                header = false;
                bag.classKeys_.emplace_back();
                current = &bag.classKeys_.back();
            }
            seenUuid = true;
            continue;
        }
        // Header tags that come after the class keys have started are not read, and unlisted tags
        // are skipped in both parts.
        if (header) {
            if (tag == "SALT")
                bag.salt_ = value;
            else if (tag == "ITER")
                bag.iter_ = numberItem(tag, value);
            else if (tag == "DPSL")
                bag.dpsl_ = value;
            else if (tag == "DPIC")
                bag.dpic_ = numberItem(tag, value);
        } else if (current != nullptr) {
            if (tag == "CLAS")
                current->protectionClass = numberItem(tag, value);
            else if (tag == "WRAP")
                current->wrap = numberItem(tag, value);
            else if (tag == "WPKY")
                current->wrappedKey = value;
        }
    }
    // SALT and ITER are required. A DPSL needs nonzero DPIC rounds, while a DPIC without a DPSL
    // only leaves hasSha256Step false.
    if (bag.salt_.empty() || bag.iter_ == 0) throw Error("The key bag has no salt or rounds");
    if (!bag.dpsl_.empty() && bag.dpic_ == 0) throw Error("The key bag has no DPIC rounds");
    if (bag.iter_ > kMaxRounds || bag.dpic_ > kMaxRounds)
        throw Error("The key bag asks for " + std::to_string(std::max(bag.iter_, bag.dpic_)) +
                    " rounds of key derivation, far more than any phone writes: it is damaged");
    // A bag that no password could open is damaged: taken as it is, any password would be
    // called wrong and asked for again.
    bool lockedByPassword = false;
    for (const ClassKey& key : bag.classKeys_) {
        if (key.wrappedKey.empty())
            throw Error("Class key " + std::to_string(key.protectionClass) +
                        " of the key bag has no wrapped key");
        // Keys not wrapped by the passcode only need to be nonempty. Passcode-wrapped ones must be
        // whole 8-byte blocks, at least three of them (24 bytes), e.g. 40 bytes for five blocks.
        if ((key.wrap & kWrapByPasscode) == 0) continue;
        lockedByPassword = true;
        if (key.wrappedKey.size() < 24 || key.wrappedKey.size() % 8 != 0)
            throw Error("Class key " + std::to_string(key.protectionClass) +
                        " of the key bag is no wrapped key (" +
                        std::to_string(key.wrappedKey.size()) + " bytes)");
    }
    if (!lockedByPassword) throw Error("The key bag has no class key locked by the password");
    return bag;
}

bool KeyBag::unlock(std::string_view password, const Progress& progress,
                    const std::atomic<bool>* cancel) {
    // With a DPSL, the SHA-256 output feeds the SHA-1 derivation. Progress reports step 1 of 2 and
    // then 2 of 2, or only 1 of 1.
    const int steps = hasSha256Step() ? 2 : 1;
    std::string key(password);
    if (hasSha256Step()) {
        if (progress) progress(1, steps, dpic_);
        key = pbkdf2Sha256(key, dpsl_, dpic_, 32, cancel);
    }
    if (progress) progress(steps, steps, iter_);
    key = pbkdf2Sha1(key, salt_, iter_, 32, cancel);

    // A wrong password fails every class key's integrity check. When some pass, the password
    // is right and the others are damaged: they are left out, and only their files cannot be
    // read.
    std::map<std::uint32_t, std::string> unwrapped;
    std::set<std::uint32_t> damaged;
    // A later class key with the same protection class overwrites an earlier unwrapped one. A
    // class can land in both containers when one copy passes and another fails.
    for (const ClassKey& classKey : classKeys_) {
        if ((classKey.wrap & kWrapByPasscode) == 0) continue;
        std::optional<std::string> k = aesUnwrapKey(key, classKey.wrappedKey);
        if (k)
            unwrapped[classKey.protectionClass] = std::move(*k);
        else
            damaged.insert(classKey.protectionClass);
    }
    // On a wrong password nothing is assigned, so any earlier unlock state stays. On success both
    // containers are replaced together.
    if (unwrapped.empty()) return false;
    unwrapped_ = std::move(unwrapped);
    damaged_ = std::move(damaged);
    return true;
}

std::string KeyBag::unwrapFileKey(std::uint32_t protectionClass,
                                  std::string_view wrappedKey) const {
    if (!unlocked()) throw Error("The backup's key bag is locked");
    auto it = unwrapped_.find(protectionClass);
    // A class that failed to unwrap gets its own message, distinct from one the bag never had.
    if (it == unwrapped_.end() && damaged_.count(protectionClass) != 0)
        throw Error("The key bag's class key " + std::to_string(protectionClass) +
                    " is damaged: the password opens the others");
    if (it == unwrapped_.end())
        throw Error("The key bag has no key of protection class " +
                    std::to_string(protectionClass));
    // A failed integrity check on the file key throws rather than returning a wrong key.
    std::optional<std::string> key = aesUnwrapKey(it->second, wrappedKey);
    if (!key) throw Error("A file key does not unwrap with its class key");
    return *key;
}

StoredFileKey StoredFileKey::parse(std::string_view bytes) {
    // Four bytes of class plus at least 24 of wrapped key. The class is little-endian here, unlike
    // the numbers inside the bag: 03 00 00 00 gives class 3.
    if (bytes.size() < 4 + 24) throw Error("A stored file key is too short");
    StoredFileKey key;
    key.protectionClass = std::uint32_t((unsigned char)bytes[0]) |
                          (std::uint32_t((unsigned char)bytes[1]) << 8) |
                          (std::uint32_t((unsigned char)bytes[2]) << 16) |
                          (std::uint32_t((unsigned char)bytes[3]) << 24);
    key.wrappedKey = bytes.substr(4);
    return key;
}

}  // namespace quill
