#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/aead_cipher.h"

namespace core {

/// Seals a byte stream into Shadowsocks AEAD chunks: the salt first, then for each piece of
/// at most 0x3FFF bytes a sealed 2-byte big-endian length and the sealed payload.
class ShadowsocksEncoder {
public:
    static constexpr std::size_t max_payload = 0x3FFF;

    /// A random salt.
    ShadowsocksEncoder(const AeadMethod &method, std::span<const std::uint8_t> master_key);
    /// A given salt (of the method's salt size), for reproducible output.
    ShadowsocksEncoder(const AeadMethod &method, std::span<const std::uint8_t> master_key,
                       std::span<const std::uint8_t> salt);

    /// Largest output `encode` can produce for `size` bytes of plaintext.
    std::size_t max_output(std::size_t size) const;
    /// Seals `size` bytes (may be 0: then only a pending salt is written); returns the bytes
    /// written to `out`, which must hold max_output(size).
    std::size_t encode(const std::uint8_t *in, std::size_t size, std::uint8_t *out);

private:
    AeadCipher cipher_;
    std::vector<std::uint8_t> salt_;
    bool salt_sent_ = false;
};

} // namespace core
