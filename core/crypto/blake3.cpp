/*
 * Implements single-chunk BLAKE3. hash_chunk chains every 64-byte block except the last from a
 * starting key: BLAKE3's IV for plain hashing, or a context key for derivation. It then compresses
 * the last block once per 64 bytes of output, with a rising counter, to give output of any length.
 * derive_key runs hash_chunk twice: first over the context string in context mode, then over the
 * material under the resulting 32-byte key. Inputs longer than max_input throw length_error.
 */
#include "crypto/blake3.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace core::blake3 {

namespace {

using Words = std::array<std::uint32_t, 8>;

// BLAKE3's IV: this is the key for plain hashing, and its first four words fill state words 8 to
// 11 of every compression.
constexpr Words kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                       0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// Message word order applied after each round, so every round mixes the words differently.
constexpr std::array<std::size_t, 16> kPermutation = {2, 6,  3,  10, 7, 0,  4,  13,
                                                      1, 11, 12, 5,  9, 14, 15, 8};

// Bits that are ORed into the last state word to mark chunk boundaries, the root block and the two
// key-derivation modes.
enum Flag : std::uint32_t {
    chunk_start = 1,
    chunk_end = 2,
    root = 8,
    derive_key_context = 32,
    derive_key_material = 64,
};

constexpr std::size_t block_size = 64;

std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void g(std::array<std::uint32_t, 16> &s, int a, int b, int c, int d, std::uint32_t x,
       std::uint32_t y) {
    s[a] = s[a] + s[b] + x;
    s[d] = rotr(s[d] ^ s[a], 16);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 12);
    s[a] = s[a] + s[b] + y;
    s[d] = rotr(s[d] ^ s[a], 8);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 7);
}

/// The compression function; all 16 output words (the first 8 are the chaining value).
std::array<std::uint32_t, 16> compress(const Words &cv, const std::uint8_t *block,
                                       std::uint64_t counter, std::uint32_t block_len,
                                       std::uint32_t flags) {
    std::array<std::uint32_t, 16> m;
    for (std::size_t i = 0; i < 16; ++i)
        m[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 |
               std::uint32_t(block[4 * i + 2]) << 16 | std::uint32_t(block[4 * i + 3]) << 24;
    // The state is laid out as the chaining value, then four IV words, then the 64-bit counter
    // split low/high, then the block length in bytes, then the flags.
    std::array<std::uint32_t, 16> s = {
        cv[0],  cv[1],  cv[2],  cv[3],  cv[4],  cv[5],
        cv[6],  cv[7],  kIv[0], kIv[1], kIv[2], kIv[3],
        std::uint32_t(counter), std::uint32_t(counter >> 32), block_len, flags};
    // Seven rounds, each a column step then a diagonal step. The permutation after the seventh
    // round is never used.
    for (int round = 0; round < 7; ++round) {
        g(s, 0, 4, 8, 12, m[0], m[1]);
        g(s, 1, 5, 9, 13, m[2], m[3]);
        g(s, 2, 6, 10, 14, m[4], m[5]);
        g(s, 3, 7, 11, 15, m[6], m[7]);
        g(s, 0, 5, 10, 15, m[8], m[9]);
        g(s, 1, 6, 11, 12, m[10], m[11]);
        g(s, 2, 7, 8, 13, m[12], m[13]);
        g(s, 3, 4, 9, 14, m[14], m[15]);
        std::array<std::uint32_t, 16> permuted;
        for (std::size_t i = 0; i < 16; ++i)
            permuted[i] = m[kPermutation[i]];
        m = permuted;
    }
    // The first eight words become the next chaining value. The last eight are XORed with the
    // input chaining value so that output bytes 32 to 63 are also usable.
    for (std::size_t i = 0; i < 8; ++i) {
        s[i] ^= s[i + 8];
        s[i + 8] ^= cv[i];
    }
    return s;
}

/// Hashes one chunk under `key` with `mode` flags and writes the root output to `out`.
void hash_chunk(const Words &key, std::uint32_t mode, std::span<const std::uint8_t> input,
                std::span<std::uint8_t> out) {
    if (input.size() > max_input)
        throw std::length_error("BLAKE3 input longer than one chunk");
    Words cv = key;
    std::size_t offset = 0;
    std::uint32_t start = chunk_start;
    // Every block but the last chains; the last one is the root and is compressed per output.
    while (input.size() - offset > block_size) {
        auto s = compress(cv, input.data() + offset, 0, block_size, mode | start);
        std::memcpy(cv.data(), s.data(), sizeof cv);
        offset += block_size;
        start = 0;
    }
    // The last block is zero-padded to 64 bytes; its real length travels in the block_len state
    // word.
    std::uint8_t last[block_size] = {};
    const auto last_len = static_cast<std::uint32_t>(input.size() - offset);
    if (last_len > 0)
        std::memcpy(last, input.data() + offset, last_len);
    const std::uint32_t flags = mode | start | chunk_end | root;
    // Each counter value gives 64 output bytes, read little-endian from the state words. For a
    // 100-byte output, counter 0 fills bytes 0 to 63 and counter 1 fills bytes 64 to 99.
    for (std::uint64_t counter = 0; counter * block_size < out.size(); ++counter) {
        auto s = compress(cv, last, counter, last_len, flags);
        for (std::size_t i = 0; i < block_size && counter * block_size + i < out.size(); ++i)
            out[counter * block_size + i] = std::uint8_t(s[i / 4] >> (8 * (i % 4)));
    }
}

} // namespace

void hash(std::span<const std::uint8_t> input, std::span<std::uint8_t> out) {
    hash_chunk(kIv, 0, input, out);
}

void derive_key(std::string_view context, std::span<const std::uint8_t> material,
                std::span<std::uint8_t> out) {
    std::array<std::uint8_t, 32> context_key;
    // The context string is hashed to a 32-byte context key, which then keys the hashing of the
    // material.
    hash_chunk(kIv, derive_key_context,
               {reinterpret_cast<const std::uint8_t *>(context.data()), context.size()},
               context_key);
    Words key;
    // Reads the context key back as eight little-endian words, the form hash_chunk takes a key in.
    for (std::size_t i = 0; i < 8; ++i)
        key[i] = std::uint32_t(context_key[4 * i]) | std::uint32_t(context_key[4 * i + 1]) << 8 |
                 std::uint32_t(context_key[4 * i + 2]) << 16 |
                 std::uint32_t(context_key[4 * i + 3]) << 24;
    hash_chunk(key, derive_key_material, material, out);
}

} // namespace core::blake3
