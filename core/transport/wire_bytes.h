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

} // namespace core
