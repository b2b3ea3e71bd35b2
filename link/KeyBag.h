#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// The key bag of an encrypted backup (Manifest.plist "BackupKeyBag"): a run of items, each a
// four-letter tag, a 32-bit big-endian length and that many bytes of value. The items before
// the first "UUID" after the header describe the bag (salt and rounds of the key derivation);
// each later "UUID" starts one class key, wrapped with the key derived from the password.
class KeyBag {
public:
    struct ClassKey {
        std::uint32_t protectionClass = 0;
        std::uint32_t wrap = 0;  // bit 2: wrapped with the password's key
        std::string wrappedKey;  // "WPKY"
    };

    // Parses a key bag. Throws quill::Error for an item that runs past the end, a bag without
    // its salt and rounds or asking for more than kMaxRounds, a class key without its wrapped key
    // or with one of no wrapped key's length, or a bag without any class key locked by the
    // password.
    static KeyBag parse(std::span<const std::uint8_t> bytes);

    // The key derivation: PBKDF2-HMAC-SHA256 with DPSL/DPIC when the bag has them (backups of
    // iOS 10.2 and later), then PBKDF2-HMAC-SHA1 with SALT/ITER.
    [[nodiscard]] bool hasSha256Step() const noexcept { return !dpsl_.empty(); }
    [[nodiscard]] std::uint32_t sha256Rounds() const noexcept { return dpic_; }
    [[nodiscard]] std::uint32_t sha1Rounds() const noexcept { return iter_; }
    [[nodiscard]] const std::vector<ClassKey>& classKeys() const noexcept { return classKeys_; }

    // Called before each step of the derivation: step (1-based) of steps, with its rounds.
    using Progress = std::function<void(int step, int steps, std::uint32_t rounds)>;

    // Derives the key from the password and unwraps the class keys with it. False when the
    // password is wrong (no unwrap passes its integrity check); the bag stays locked then. A
    // class key that fails while others pass is damaged: it is left out. A set cancel flag
    // ends the derivation within milliseconds with DerivationCancelled.
    bool unlock(std::string_view password, const Progress& progress = {},
                const std::atomic<bool>* cancel = nullptr);

    // The most rounds of either derivation a bag may ask for. Phones ask for ten million at
    // most; a count far beyond it (billions, hours per password) is damage.
    static constexpr std::uint32_t kMaxRounds = 100'000'000;
    [[nodiscard]] bool unlocked() const noexcept { return !unwrapped_.empty(); }

    // The key of one file: its wrapped key unwrapped with the class key of its protection
    // class. Throws quill::Error when the bag is locked, has no such class or the unwrap fails.
    [[nodiscard]] std::string unwrapFileKey(std::uint32_t protectionClass,
                                            std::string_view wrappedKey) const;

private:
    std::string salt_, dpsl_;
    std::uint32_t iter_ = 0, dpic_ = 0;
    std::vector<ClassKey> classKeys_;
    std::map<std::uint32_t, std::string> unwrapped_;
    std::set<std::uint32_t> damaged_;  // passcode-wrapped class keys the right password failed
};

// A key as stored beside its file ("ManifestKey", a file's "EncryptionKey"): the protection
// class as a 32-bit little-endian number, then the wrapped key. Throws quill::Error when it is
// too short.
struct StoredFileKey {
    std::uint32_t protectionClass = 0;
    std::string wrappedKey;
    static StoredFileKey parse(std::string_view bytes);
};

}  // namespace quill
