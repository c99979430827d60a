/*
 * Provides the key derivations for both generations of Shadowsocks. password_to_key chains MD5
 * blocks. derive_subkey runs HKDF-SHA1 over a hand-built HMAC that reuses a digest context kept
 * per thread. derive_2022_subkey joins key and salt and hands them to BLAKE3's key derivation.
 * derive_session_key picks between the two subkey schemes by the method's edition.
 * parse_2022_password splits a colon-separated list of base64 keys into identity keys and a user
 * key.
 */
#include "crypto/key_derivation.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "common/base64.h"
#include "crypto/blake3.h"

namespace core {

// Each 16-byte block is MD5 of the previous block followed by the password. For size 32 that is
// MD5(pw) then MD5(block1 ‖ pw). For size 20, two blocks are made and the result is cut to 20
// bytes. Size 0 returns an empty key.
std::vector<std::uint8_t> password_to_key(std::string_view password, std::size_t size) {
    std::vector<std::uint8_t> key;
    std::uint8_t block[16];
    unsigned int len = 0;
    std::vector<std::uint8_t> input;
    while (key.size() < size) {
        // On the first round the key is empty, so the prefix is empty and only the password is
        // hashed.
        input.assign(key.size() >= 16 ? key.end() - 16 : key.end(), key.end());
        input.insert(input.end(), password.begin(), password.end());
        if (EVP_Digest(input.data(), input.size(), block, &len, EVP_md5(), nullptr) != 1)
            throw std::runtime_error("MD5 is not available");
        key.insert(key.end(), block, block + 16);
    }
    key.resize(size);
    return key;
}

namespace {
constexpr std::size_t kSha1Size = 20;
constexpr std::size_t kSha1Block = 64;

const EVP_MD *sha1() {
    // Fetched once: looking it up by name costs more than hashing a few blocks.
    static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    if (!md)
        throw std::runtime_error("SHA1 is not available");
    return md;
}

struct DigestContextFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

/// HMAC-SHA1 (RFC 2104) of the concatenated `parts` into `out` (20 bytes), on a digest context
/// kept per thread: every Shadowsocks connection derives two subkeys, and OpenSSL's generic
/// KDF and MAC objects cost a context, parameter parsing and a digest look-up each time.
void hmac_sha1(std::span<const std::uint8_t> key,
               std::initializer_list<std::span<const std::uint8_t>> parts, std::uint8_t *out) {
    // Created once per thread, so parallel derivations never share a context. If EVP_MD_CTX_new
    // fails, this thread keeps a null context and every later call on it throws.
    thread_local std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    EVP_MD_CTX *ctx = context.get();
    std::uint8_t pad[kSha1Block] = {};
    std::uint8_t inner[kSha1Size];
    unsigned int len = 0;
    bool ok = ctx != nullptr;
    // Keys longer than the 64-byte block are first hashed to 20 bytes; shorter keys are
    // zero-padded, as HMAC requires.
    if (ok && key.size() > kSha1Block)
        ok = EVP_Digest(key.data(), key.size(), pad, &len, sha1(), nullptr) == 1;
    else if (ok)
        std::memcpy(pad, key.data(), key.size());
    for (auto &b : pad)
        b ^= 0x36;
    ok = ok && EVP_DigestInit_ex2(ctx, sha1(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx, pad, sizeof pad) == 1;
    for (auto part : parts)
        ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx, inner, &len) == 1;
    // XORing with 0x36 ^ 0x5c turns the inner pad into the outer pad without copying the key
    // again.
    for (auto &b : pad)
        b ^= 0x36 ^ 0x5c;
    ok = ok && EVP_DigestInit_ex2(ctx, sha1(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx, pad, sizeof pad) == 1 &&
         EVP_DigestUpdate(ctx, inner, sizeof inner) == 1 &&
         EVP_DigestFinal_ex(ctx, out, &len) == 1;
    // The pads and the inner digest are wiped even on failure, before the throw.
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(inner, sizeof inner);
    if (!ok)
        throw std::runtime_error("HMAC-SHA1 failed");
}
} // namespace

void derive_subkey(const std::uint8_t *key, std::size_t key_size, const std::uint8_t *salt,
                   std::size_t salt_size, std::uint8_t *out, std::size_t size) {
    // HKDF (RFC 5869): extract a pseudorandom key from the master key and the salt, then
    // expand it block by block with the info string.
    static constexpr std::string_view info = "ss-subkey";
    const std::span info_bytes(reinterpret_cast<const std::uint8_t *>(info.data()), info.size());
    std::uint8_t prk[kSha1Size];
    // The HKDF extract step: HMAC keyed by the salt over the master key.
    hmac_sha1({salt, salt_size}, {{key, key_size}}, prk);
    std::uint8_t block[kSha1Size];
    std::size_t block_size = 0;
    // T(1) = HMAC(prk, info ‖ 1), using an empty previous block, and T(n) = HMAC(prk, T(n−1) ‖
    // info ‖ n). A 32-byte subkey takes 20 bytes from T(1) and 12 from T(2). Reading and writing
    // `block` in the same call works because hmac_sha1 writes out only after it has consumed every
    // part.
    for (std::uint8_t counter = 1; size > 0; ++counter) {
        hmac_sha1(prk, {{block, block_size}, info_bytes, {&counter, 1}}, block);
        block_size = kSha1Size;
        std::size_t n = std::min(size, kSha1Size);
        std::memcpy(out, block, n);
        out += n;
        size -= n;
    }
    OPENSSL_cleanse(prk, sizeof prk);
    OPENSSL_cleanse(block, sizeof block);
}

void derive_2022_subkey(const char *context, std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> salt, std::span<std::uint8_t> out) {
    // 64 bytes fits a 32-byte key and a 32-byte salt; anything larger throws before any copying.
    std::uint8_t material[64];
    if (key.size() + salt.size() > sizeof material)
        throw std::length_error("Shadowsocks 2022 key and salt too long");
    std::memcpy(material, key.data(), key.size());
    std::memcpy(material + key.size(), salt.data(), salt.size());
    // Only the key and salt bytes are passed, not the whole buffer; the output length is whatever
    // `out` spans.
    blake3::derive_key(context, {material, key.size() + salt.size()}, out);
    OPENSSL_cleanse(material, sizeof material);
}

void derive_session_key(const AeadMethod &method, std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> salt, std::uint8_t *out) {
    if (method.edition_2022)
        derive_2022_subkey("shadowsocks 2022 session subkey", key, salt, {out, method.key_size});
    else
        derive_subkey(key.data(), key.size(), salt.data(), salt.size(), out, method.key_size);
}

std::optional<Shadowsocks2022Keys> parse_2022_password(const AeadMethod &method,
                                                       std::string_view password,
                                                       std::string &problem) {
    Shadowsocks2022Keys keys;
    // The key size as text, for the error message.
    const std::string size = std::to_string(method.key_size);
    std::size_t count = 0;
    // Each pass takes the text up to the next colon. For "A:B", A becomes an identity key and B,
    // the last part, becomes the user key.
    while (true) {
        std::size_t colon = password.find(':');
        auto part = password.substr(0, colon);
        auto key = base64_decode(part);
        // Each part must decode to exactly the method's key size; one bad part rejects the whole
        // password.
        if (!key || key->size() != method.key_size) {
            problem = std::string(method.name) + " takes base64 keys of " + size +
                      " bytes as its password";
            // The 1-based position of the failing key is added only when the password has more
            // than one part, so a bad single key gets the short message.
            if (colon != std::string_view::npos || count > 0)
                problem += " (key " + std::to_string(count + 1) + " is not one)";
            return std::nullopt;
        }
        ++count;
        if (colon == std::string_view::npos) {
            keys.user.assign(key->begin(), key->end());
            break;
        }
        keys.identities.emplace_back(key->begin(), key->end());
        password.remove_prefix(colon + 1);
    }
    // Identity keys are refused for ChaCha20 methods, since identity headers are sealed with AES.
    if (!keys.identities.empty() && !method.is_aes()) {
        problem = std::string(method.name) + " takes a single key: identity headers need AES";
        return std::nullopt;
    }
    return keys;
}

} // namespace core
