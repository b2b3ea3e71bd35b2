#include "link/BackupCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "common/Error.h"

namespace quill {

namespace {

const unsigned char* bytesOf(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

CipherCtx newCtx() {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw Error("Cannot allocate a cipher context");
    return ctx;
}

const EVP_CIPHER* wrapCipher(std::size_t keyLength) {
    switch (keyLength) {
        case 16:
            return EVP_aes_128_wrap();
        case 24:
            return EVP_aes_192_wrap();
        case 32:
            return EVP_aes_256_wrap();
        default:
            throw Error("A wrapping key has " + std::to_string(keyLength) +
                        " bytes, not 16, 24 or 32");
    }
}

struct MacFree {
    void operator()(EVP_MAC* mac) const noexcept { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* ctx) const noexcept { EVP_MAC_CTX_free(ctx); }
};

// PBKDF2 (RFC 8018) over libcrypto's HMAC, written out so that it can be stopped: libcrypto's
// own runs all its rounds in one call, which for a key bag asking for billions takes hours.
// Each block of the key is U1 ^ U2 ^ ... with U1 = HMAC(P, S || INT(i)), Uj = HMAC(P, Uj-1);
// the HMAC context is keyed once and reset per round, as libcrypto's own does.
std::string pbkdf2(std::string_view password, std::string_view salt, std::uint32_t rounds,
                   std::size_t length, const char* digest, const std::atomic<bool>* cancel) {
    if (rounds == 0 || rounds > std::uint32_t(INT_MAX)) throw Error("Bad key derivation rounds");
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    if (!ctx) throw Error("Cannot set up the key derivation");
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end()};
    // An empty password still needs a key address.
    static const unsigned char kEmpty = 0;
    if (EVP_MAC_init(ctx.get(), password.empty() ? &kEmpty : bytesOf(password), password.size(),
                     params) != 1)
        throw Error("Cannot set up the key derivation");
    const std::size_t hashLength = EVP_MAC_CTX_get_mac_size(ctx.get());
    auto hmac = [&](std::initializer_list<std::string_view> parts, unsigned char* out) {
        std::size_t n = 0;
        bool ok = EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) == 1;
        for (std::string_view part : parts)
            ok = ok && EVP_MAC_update(ctx.get(), bytesOf(part), part.size()) == 1;
        if (!ok || EVP_MAC_final(ctx.get(), out, &n, EVP_MAX_MD_SIZE) != 1 || n != hashLength)
            throw Error("Key derivation failed");
    };
    constexpr std::uint32_t kRoundsPerBlock = 4096;
    std::string key;
    unsigned char u[EVP_MAX_MD_SIZE], t[EVP_MAX_MD_SIZE];
    for (std::uint32_t block = 1; key.size() < length; ++block) {
        const char index[4] = {char(block >> 24), char(block >> 16), char(block >> 8), char(block)};
        hmac({salt, std::string_view(index, 4)}, u);
        std::memcpy(t, u, hashLength);
        const std::string_view previous(reinterpret_cast<const char*>(u), hashLength);
        for (std::uint32_t round = 2; round <= rounds; ++round) {
            if (round % kRoundsPerBlock == 0 && cancel != nullptr &&
                cancel->load(std::memory_order_relaxed))
                throw DerivationCancelled();
            hmac({previous}, u);
            for (std::size_t k = 0; k < hashLength; ++k)
                t[k] ^= u[k];
        }
        key.append(reinterpret_cast<const char*>(t), std::min(hashLength, length - key.size()));
    }
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    return key;
}

constexpr std::size_t kBlock = 16;

// How many of the decrypted bytes are the file's content.
std::size_t contentLength(std::span<const std::uint8_t> tail, std::size_t total,
                          std::optional<std::uint64_t> size) {
    if (size) {
        if (*size > total)
            throw Error("The file records " + std::to_string(*size) + " bytes but holds only " +
                        std::to_string(total));
        return std::size_t(*size);
    }
    if (total == 0) return 0;
    const std::uint8_t pad = tail.back();
    if (pad == 0 || pad > kBlock || pad > total)
        throw Error("The decrypted file has no valid padding");
    for (std::size_t i = tail.size() - pad; i < tail.size(); ++i)
        if (tail[i] != pad) throw Error("The decrypted file has no valid padding");
    return total - pad;
}

}  // namespace

std::string pbkdf2Sha256(std::string_view password, std::string_view salt, std::uint32_t rounds,
                         std::size_t length, const std::atomic<bool>* cancel) {
    return pbkdf2(password, salt, rounds, length, "SHA256", cancel);
}

std::string pbkdf2Sha1(std::string_view password, std::string_view salt, std::uint32_t rounds,
                       std::size_t length, const std::atomic<bool>* cancel) {
    return pbkdf2(password, salt, rounds, length, "SHA1", cancel);
}

std::optional<std::string> aesUnwrapKey(std::string_view kek, std::string_view wrapped) {
    if (wrapped.size() < 24 || wrapped.size() % 8 != 0 || wrapped.size() > 1024)
        return std::nullopt;
    CipherCtx ctx = newCtx();
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    if (EVP_DecryptInit_ex(ctx.get(), wrapCipher(kek.size()), nullptr, bytesOf(kek), nullptr) != 1)
        throw Error("Cannot set up the key unwrap");
    std::string key(wrapped.size(), '\0');
    int n = 0;
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(key.data()), &n,
                          bytesOf(wrapped), int(wrapped.size())) != 1 ||
        n <= 0)
        return std::nullopt;  // the integrity check failed
    key.resize(std::size_t(n));
    return key;
}

std::string aesWrapKey(std::string_view kek, std::string_view key) {
    CipherCtx ctx = newCtx();
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    if (EVP_EncryptInit_ex(ctx.get(), wrapCipher(kek.size()), nullptr, bytesOf(kek), nullptr) != 1)
        throw Error("Cannot set up the key wrap");
    std::string out(key.size() + 8, '\0');
    int n = 0;
    if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, bytesOf(key),
                          int(key.size())) != 1)
        throw Error("Key wrap failed");
    out.resize(std::size_t(n));
    return out;
}

AesCbcDecryptor::AesCbcDecryptor(std::string_view key) {
    if (key.size() != 32) throw Error("A file key has " + std::to_string(key.size()) + " bytes");
    CipherCtx ctx = newCtx();
    const unsigned char iv[kBlock] = {};
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, bytesOf(key), iv) != 1)
        throw Error("Cannot set up the decryption");
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    ctx_ = ctx.release();
}

AesCbcDecryptor::~AesCbcDecryptor() {
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
}

void AesCbcDecryptor::update(std::span<const std::uint8_t> in, std::uint8_t* out) {
    if (in.size() % kBlock != 0) throw Error("Encrypted bytes are not whole blocks");
    constexpr std::size_t kPiece = std::size_t(1) << 30;
    while (!in.empty()) {
        const std::size_t n = std::min(in.size(), kPiece);
        int written = 0;
        if (EVP_DecryptUpdate(static_cast<EVP_CIPHER_CTX*>(ctx_), out, &written, in.data(),
                              int(n)) != 1 ||
            std::size_t(written) != n)
            throw Error("Decryption failed");
        in = in.subspan(n);
        out += n;
    }
}

std::string decryptFileBytes(std::string_view key, std::span<const std::uint8_t> encrypted,
                             std::optional<std::uint64_t> size) {
    if (encrypted.size() % kBlock != 0)
        throw Error("The encrypted file's length " + std::to_string(encrypted.size()) +
                    " is not a multiple of 16");
    std::string plain(encrypted.size(), '\0');
    AesCbcDecryptor decryptor(key);
    decryptor.update(encrypted, reinterpret_cast<std::uint8_t*>(plain.data()));
    plain.resize(contentLength(asBytes(plain), plain.size(), size));
    return plain;
}

void decryptFileTo(std::string_view key, std::span<const std::uint8_t> encrypted,
                   std::optional<std::uint64_t> size, AtomicFileWriter& out) {
    if (encrypted.size() % kBlock != 0)
        throw Error("The encrypted file's length " + std::to_string(encrypted.size()) +
                    " is not a multiple of 16");
    if (size && *size > encrypted.size())
        throw Error("The file records " + std::to_string(*size) + " bytes but holds only " +
                    std::to_string(encrypted.size()));
    AesCbcDecryptor decryptor(key);
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    std::vector<std::uint8_t> buffer(kPiece);
    std::size_t done = 0;
    while (done < encrypted.size()) {
        const std::size_t n = std::min(kPiece, encrypted.size() - done);
        decryptor.update(encrypted.subspan(done, n), buffer.data());
        std::size_t keep = n;
        if (done + n == encrypted.size()) {
            // The last piece: what follows the content goes.
            const std::size_t content = contentLength(
                std::span<const std::uint8_t>(buffer.data(), n), encrypted.size(), size);
            keep = content > done ? content - done : 0;
        } else if (size && done + n > *size) {
            keep = *size > done ? std::size_t(*size - done) : 0;
        }
        out.write(std::span<const std::uint8_t>(buffer.data(), keep));
        done += n;
    }
}

std::string aesCbcEncrypt(std::string_view key, std::string_view plain) {
    if (key.size() != 32) throw Error("A file key has " + std::to_string(key.size()) + " bytes");
    CipherCtx ctx = newCtx();
    const unsigned char iv[kBlock] = {};
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, bytesOf(key), iv) != 1)
        throw Error("Cannot set up the encryption");
    std::string out(plain.size() + kBlock, '\0');
    int n = 0, last = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptUpdate(ctx.get(), o, &n, bytesOf(plain), int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + n, &last) != 1)
        throw Error("Encryption failed");
    out.resize(std::size_t(n + last));
    return out;
}

std::string sha1Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        throw Error("SHA-1 failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

std::string randomBytes(std::size_t n) {
    std::string bytes(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(n)) != 1)
        throw Error("No random bytes");
    return bytes;
}

}  // namespace quill
