#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace core {

/// Appends the low 16 bits of `v`, most significant byte first (network order).
inline void append_be16(std::vector<std::uint8_t> &out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

/// Writes the low 16 bits of `v` at `p` in network order.
inline void store_be16(std::uint8_t *p, std::size_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

/// Writes `v` at `p` in network order.
inline void store_be64(std::uint8_t *p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<std::uint8_t>(v);
}

/// Reads 8 bytes at `p` in network order.
inline std::uint64_t load_be64(const std::uint8_t *p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace core
