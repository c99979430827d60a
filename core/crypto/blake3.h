#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace core::blake3 {

/// Inputs up to one BLAKE3 chunk: enough for the keys Shadowsocks 2022 derives (a key and a
/// salt, at most 64 bytes), and the tree mode of longer inputs is not needed anywhere.
constexpr std::size_t max_input = 1024;

/// BLAKE3 of `input` (at most max_input bytes) into `out`, any length (the extendable output).
void hash(std::span<const std::uint8_t> input, std::span<std::uint8_t> out);

/// BLAKE3's key derivation mode: `context` and `material` at most max_input bytes each.
void derive_key(std::string_view context, std::span<const std::uint8_t> material,
                std::span<std::uint8_t> out);

} // namespace core::blake3
