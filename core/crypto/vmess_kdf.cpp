/*
 * Derives VMess keys and header fields: the KDF nests HMAC-SHA256 levels, one per path element,
 * over a root HMAC keyed with a fixed text; the cmd key is one MD5; an AuthID is a CRC-checked
 * block sealed with AES under a KDF-derived key. The root HMAC starts from two SHA-256 contexts
 * built once in a function-local static and copied into a per-thread work context on each call, so
 * the shared states are only ever copied, never fed. VmessShake absorbs its seed in its
 * constructor and then squeezes, running the Keccak permutation again each time a 168-byte block
 * is used up.
 */
#include "crypto/vmess_kdf.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>

#include "crypto/aes_block.h"

namespace core {

namespace {
constexpr std::string_view kVmessKdfRoot = "VMess AEAD KDF";
// HMAC pads keys to SHA-256's 64-byte block; the root text is shorter than that, so it is used as
// the key directly and zero-filled.
constexpr std::size_t kVmessHmacBlock = 64;
constexpr std::size_t kVmessHmacSize = 32;

struct VmessMdContextFree {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
using VmessMdContext = std::unique_ptr<EVP_MD_CTX, VmessMdContextFree>;

/// SHA-256 with the root key's inner and outer pad blocks absorbed, set up once: a copy of
/// each is most of an HMAC, where HMAC() looks its algorithms up on every call (7× slower,
/// and a request takes 34 of them).
struct VmessKdfRootStates {
    VmessMdContext inner;
    VmessMdContext outer;
};
const VmessKdfRootStates &vmess_kdf_root_states() {
    // Built on first use; the language serialises this initialiser across threads, and if it
    // throws, the next call runs it again.
    static const VmessKdfRootStates states = [] {
        static EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        // The pads start as zeros, so after the root text is copied in every remaining byte is 0
        // before the XOR, as HMAC pads a short key.
        std::uint8_t inner_pad[kVmessHmacBlock] = {}, outer_pad[kVmessHmacBlock] = {};
        std::memcpy(inner_pad, kVmessKdfRoot.data(), kVmessKdfRoot.size());
        std::memcpy(outer_pad, kVmessKdfRoot.data(), kVmessKdfRoot.size());
        for (std::size_t i = 0; i < kVmessHmacBlock; ++i) {
            inner_pad[i] ^= 0x36;
            outer_pad[i] ^= 0x5c;
        }
        VmessKdfRootStates s{VmessMdContext(EVP_MD_CTX_new()), VmessMdContext(EVP_MD_CTX_new())};
        // Any failed step, or a missing SHA-256, throws instead of leaving a half-set-up state in
        // the static.
        if (!sha256 || !s.inner || !s.outer ||
            EVP_DigestInit_ex(s.inner.get(), sha256, nullptr) != 1 ||
            EVP_DigestUpdate(s.inner.get(), inner_pad, sizeof inner_pad) != 1 ||
            EVP_DigestInit_ex(s.outer.get(), sha256, nullptr) != 1 ||
            EVP_DigestUpdate(s.outer.get(), outer_pad, sizeof outer_pad) != 1)
            throw std::runtime_error("SHA-256 is not available");
        return s;
    }();
    return states;
}

/// HMAC-SHA256 keyed with the KDF's root text.
std::string vmess_kdf_root(const std::string &message) {
    const auto &states = vmess_kdf_root_states();
    // One context per thread: the shared root states are only copied into it, so threads never
    // feed a common context.
    thread_local VmessMdContext work(EVP_MD_CTX_new());
    std::uint8_t digest[kVmessHmacSize];
    unsigned int len = 0;
    // Inner digest = SHA-256(ipad block ‖ message), outer = SHA-256(opad block ‖ inner digest);
    // one 32-byte buffer serves both, since the inner digest has been fed before the outer final
    // overwrites it.
    if (!work || EVP_MD_CTX_copy_ex(work.get(), states.inner.get()) != 1 ||
        EVP_DigestUpdate(work.get(), message.data(), message.size()) != 1 ||
        EVP_DigestFinal_ex(work.get(), digest, &len) != 1 ||
        EVP_MD_CTX_copy_ex(work.get(), states.outer.get()) != 1 ||
        EVP_DigestUpdate(work.get(), digest, sizeof digest) != 1 ||
        EVP_DigestFinal_ex(work.get(), digest, &len) != 1)
        throw std::runtime_error("SHA-256 failed");
    return std::string(reinterpret_cast<const char *>(digest), kVmessHmacSize);
}

/// Level `depth` of the KDF's hash: level 0 is HMAC-SHA256 keyed with the root text, level d
/// is HMAC (block 64, output 32) over level d - 1 keyed with path[d - 1].
std::string vmess_kdf_level(const std::string_view *path, std::size_t depth,
                            const std::string &message) {
    if (depth == 0)
        return vmess_kdf_root(message);
    // A key longer than 64 bytes is first hashed with the level below, as HMAC does with its hash
    // function; each level treats level d - 1 as that hash.
    std::string key(path[depth - 1]);
    if (key.size() > kVmessHmacBlock)
        key = vmess_kdf_level(path, depth - 1, key);
    key.resize(kVmessHmacBlock, '\0');
    std::string inner(key);
    std::string outer(key);
    for (std::size_t i = 0; i < kVmessHmacBlock; ++i) {
        inner[i] = static_cast<char>(inner[i] ^ 0x36);
        outer[i] = static_cast<char>(outer[i] ^ 0x5c);
    }
    // H(opad ‖ H(ipad ‖ message)) with H = level d - 1. Each level calls the one below twice
    // (three times for a long key), so a path of 2 elements costs 4 root HMACs and each further
    // element doubles that.
    inner += message;
    outer += vmess_kdf_level(path, depth - 1, inner);
    return vmess_kdf_level(path, depth - 1, outer);
}

constexpr std::array<std::uint64_t, 24> kKeccakRounds = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
constexpr int kKeccakRotation[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                     27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
constexpr int kKeccakLane[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                 15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// Every shift count used here is 1 to 62 (the rotation table and theta's 1), so neither shift is
// by 64.
std::uint64_t keccak_rotl(std::uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }
} // namespace

std::array<std::uint8_t, 32> vmess_kdf(std::span<const std::uint8_t> key,
                                       std::initializer_list<std::string_view> path) {
    // The key's bytes are the outermost message; path is read by index, so its last element keys
    // the outermost level and an empty path gives the plain root HMAC.
    std::string message(reinterpret_cast<const char *>(key.data()), key.size());
    std::string digest = vmess_kdf_level(path.begin(), path.size(), message);
    std::array<std::uint8_t, 32> out;
    std::memcpy(out.data(), digest.data(), out.size());
    return out;
}

VmessBlock vmess_kdf16(std::span<const std::uint8_t> key,
                       std::initializer_list<std::string_view> path) {
    auto full = vmess_kdf(key, path);
    VmessBlock out;
    std::memcpy(out.data(), full.data(), out.size());
    return out;
}

VmessBlock vmess_cmd_key(std::span<const std::uint8_t, 16> uuid) {
    static constexpr std::string_view kSalt = "c48619fe-8f02-49e0-b9e9-edf763e17e21";
    // The uuid's 16 bytes followed by the salt text, hashed in one MD5 call whose 16-byte digest
    // fills the block exactly.
    std::uint8_t input[16 + kSalt.size()];
    std::memcpy(input, uuid.data(), 16);
    std::memcpy(input + 16, kSalt.data(), kSalt.size());
    VmessBlock out;
    unsigned int len = 0;
    if (EVP_Digest(input, sizeof input, out.data(), &len, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
    return out;
}

namespace {
std::uint32_t vmess_crc32(const std::uint8_t *p, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

VmessBlock vmess_auth_id_key(const VmessBlock &cmd_key) {
    // Derived anew on every vmess_auth_id and vmess_open_auth_id call, one full KDF run each time.
    return vmess_kdf16(cmd_key, {"AES Auth ID Encryption"});
}
} // namespace

VmessBlock vmess_auth_id(const VmessBlock &cmd_key, std::uint64_t time,
                         std::span<const std::uint8_t, 4> random) {
    VmessBlock plain;
    // Big-endian: i runs from 7 down while time shifts right, so the low byte lands at index 7;
    // time 0x0102 gives bytes 6 and 7 as 0x01, 0x02 with zeros before.
    for (int i = 7; i >= 0; --i, time >>= 8)
        plain[i] = static_cast<std::uint8_t>(time);
    std::memcpy(plain.data() + 8, random.data(), 4);
    std::uint32_t crc = vmess_crc32(plain.data(), 12);
    // The CRC of bytes 0–11 goes into bytes 12–15 high byte first, the order vmess_open_auth_id
    // reads it back in.
    for (int i = 0; i < 4; ++i)
        plain[12 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    auto key = vmess_auth_id_key(cmd_key);
    VmessBlock out;
    AesBlock(key).encrypt(plain.data(), out.data());
    return out;
}

bool vmess_open_auth_id(const VmessBlock &cmd_key, const VmessBlock &auth_id,
                        std::uint64_t &time) {
    auto key = vmess_auth_id_key(cmd_key);
    VmessBlock plain;
    AesBlock(key).decrypt(auth_id.data(), plain.data());
    std::uint32_t crc = 0;
    for (int i = 0; i < 4; ++i)
        crc = (crc << 8) | plain[12 + i];
    // A wrong key or random input decrypts to bytes whose CRC matches only by chance; time is
    // written only after this check passes.
    if (crc != vmess_crc32(plain.data(), 12))
        return false;
    time = 0;
    for (int i = 0; i < 8; ++i)
        time = (time << 8) | plain[i];
    return true;
}

std::uint32_t vmess_fnv1a32(std::span<const std::uint8_t> data) {
    // XOR each byte in, then multiply by the 32-bit FNV prime, wrapping mod 2^32; empty data
    // returns the offset basis unchanged.
    std::uint32_t h = 0x811C9DC5u;
    for (auto b : data) {
        h ^= b;
        h *= 0x01000193u;
    }
    return h;
}

VmessShake::VmessShake(std::span<const std::uint8_t> seed) {
    // Absorb: the seed is shorter than one block; SHAKE's domain bits 1111 then pad10*1.
    std::array<std::uint8_t, kRate> block{};
    std::memcpy(block.data(), seed.data(), seed.size());
    // XOR rather than assignment: with a 167-byte seed the 0x1F and the 0x80 fall on the same last
    // byte and both must stay.
    block[seed.size()] ^= 0x1F;
    block[kRate - 1] ^= 0x80;
    // Each 8 bytes form one lane little-endian (byte b gives bits 8b to 8b+7); only the first 21
    // of the 25 lanes take input, the rest are the capacity.
    for (std::size_t i = 0; i < kRate / 8; ++i) {
        std::uint64_t lane = 0;
        for (int b = 7; b >= 0; --b)
            lane = (lane << 8) | block[i * 8 + b];
        state_[i] ^= lane;
    }
    // offset_ stays 0, so the first next16 reads from the start of this permuted state.
    permute();
}

std::uint16_t VmessShake::next16() {
    std::uint8_t out[2];
    for (auto &byte : out) {
        // Once all 168 bytes of a block are out, one more permutation gives the next block, so a
        // pair can straddle two blocks.
        if (offset_ == kRate) {
            permute();
            offset_ = 0;
        }
        // Bytes leave each lane low byte first, the same order they were absorbed in.
        byte = static_cast<std::uint8_t>(state_[offset_ / 8] >> (8 * (offset_ % 8)));
        ++offset_;
    }
    // The first byte is the high one: bytes 0x12 then 0x34 give 0x1234.
    return static_cast<std::uint16_t>(out[0] << 8 | out[1]);
}

void VmessShake::permute() {
    std::uint64_t a[25]; // a local copy stays in registers; the member would not
    std::memcpy(a, state_.data(), sizeof a);
    for (std::uint64_t round : kKeccakRounds) {
        std::uint64_t c[5];
#pragma GCC unroll 5
        // Theta: c holds each column's parity across the five rows.
        for (int x = 0; x < 5; ++x)
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x) {
            // Every lane of column x takes the parity of the column to its left and the rotated
            // parity of the column to its right.
            std::uint64_t d = c[(x + 4) % 5] ^ keccak_rotl(c[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5)
                a[y + x] ^= d;
        }
        // Rho and pi as one walk: starting from a[1], each listed lane receives the carried value
        // rotated by its amount and passes its old value on; the list names lanes 1 to 24 once
        // each, ending on a[1], and a[0] stays in place.
        std::uint64_t carried = a[1];
#pragma GCC unroll 24
        for (int i = 0; i < 24; ++i) {
            int j = kKeccakLane[i];
            std::uint64_t next = a[j];
            a[j] = keccak_rotl(carried, kKeccakRotation[i]);
            carried = next;
        }
#pragma GCC unroll 5
        for (int y = 0; y < 25; y += 5) {
            // Chi works from a copy of the row, so every lane is computed from the row's values
            // before this step.
            std::uint64_t row[5];
            for (int x = 0; x < 5; ++x)
                row[x] = a[y + x];
            for (int x = 0; x < 5; ++x)
                a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
        }
        // Iota: one constant per round goes into lane 0, and the 24 constants set the number of
        // rounds.
        a[0] ^= round;
    }
    std::memcpy(state_.data(), a, sizeof a);
}

} // namespace core
