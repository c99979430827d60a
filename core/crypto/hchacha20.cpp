/*
 * Computes HChaCha20. The ChaCha state is filled with the four constant words, the eight key words
 * and the four nonce words, with no counter word. Ten double rounds (a column quarter-round set
 * then a diagonal set) give twenty rounds. Rows 0 and 3 of the final state are then written out
 * little-endian as the subkey.
 */
#include "crypto/hchacha20.h"

#include <array>

namespace core {

namespace {
// Shifts are always 7, 8, 12 or 16, so neither shift amount reaches 32.
std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void quarter_round(std::array<std::uint32_t, 16> &s, int a, int b, int c, int d) {
    s[a] += s[b];
    s[d] = rotl(s[d] ^ s[a], 16);
    s[c] += s[d];
    s[b] = rotl(s[b] ^ s[c], 12);
    s[a] += s[b];
    s[d] = rotl(s[d] ^ s[a], 8);
    s[c] += s[d];
    s[b] = rotl(s[b] ^ s[c], 7);
}

std::uint32_t load_le(const std::uint8_t *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
} // namespace

void hchacha20(const std::uint8_t key[32], const std::uint8_t nonce[16], std::uint8_t out[32]) {
    // ChaCha's constant row; the remaining twelve words start at zero and are overwritten by the
    // key and the nonce below.
    std::array<std::uint32_t, 16> s = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    // Key and nonce bytes are loaded as little-endian words, matching ChaCha's byte order.
    for (int i = 0; i < 8; ++i)
        s[4 + i] = load_le(key + 4 * i);
    for (int i = 0; i < 4; ++i)
        s[12 + i] = load_le(nonce + 4 * i);
    for (int round = 0; round < 10; ++round) {
        quarter_round(s, 0, 4, 8, 12);
        quarter_round(s, 1, 5, 9, 13);
        quarter_round(s, 2, 6, 10, 14);
        quarter_round(s, 3, 7, 11, 15);
        quarter_round(s, 0, 5, 10, 15);
        quarter_round(s, 1, 6, 11, 12);
        quarter_round(s, 2, 7, 8, 13);
        quarter_round(s, 3, 4, 9, 14);
    }
    // Unlike the block function, no feed-forward: the first and last rows are the subkey.
    const int rows[8] = {0, 1, 2, 3, 12, 13, 14, 15};
    // Output bytes come out little-endian: word s[0] gives out[0..3], and word s[12] gives
    // out[16..19].
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<std::uint8_t>(s[rows[i]] >> (8 * b));
}

} // namespace core
