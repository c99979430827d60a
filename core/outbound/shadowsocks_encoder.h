#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/aead_cipher.h"

namespace core {

/// Seals a byte stream into Shadowsocks AEAD chunks: the salt first, then for each piece of
/// at most 0x3FFF bytes a sealed 2-byte big-endian length and the sealed payload. The 2022
/// methods open the stream with a request header instead (encode_request).
class ShadowsocksEncoder {
public:
    /// Plaintext sealed per chunk: the original methods' limit, well within the 2022 ones'.
    static constexpr std::size_t max_payload = 0x3FFF;
    /// Random padding of a 2022 request header that carries no data.
    static constexpr std::size_t max_padding = 900;

    /// A random salt.
    ShadowsocksEncoder(const AeadMethod &method, std::span<const std::uint8_t> master_key);
    /// A given salt (of the method's salt size), for reproducible output.
    ShadowsocksEncoder(const AeadMethod &method, std::span<const std::uint8_t> master_key,
                       std::span<const std::uint8_t> salt);

    std::span<const std::uint8_t> salt() const { return salt_; }

    /// Largest output `encode` can produce for `size` bytes of plaintext.
    std::size_t max_output(std::size_t size) const;
    /// Seals `size` bytes (may be 0: then only a pending salt is written); returns the bytes
    /// written to `out`, which must hold max_output(size).
    std::size_t encode(const std::uint8_t *in, std::size_t size, std::uint8_t *out);

    /// Largest output of encode_request for a target address of `address_size` bytes and
    /// `identities` identity keys.
    std::size_t max_request_output(std::size_t address_size, std::size_t identities) const;
    /// Opens the stream with the target `address` (SOCKS form). The original methods seal it as
    /// the first data; the 2022 ones write the salt, an identity header per key of
    /// `identities`, the sealed fixed header and the address with random padding, so that a
    /// request is sent as soon as it is dialed whatever the client sends first.
    std::size_t encode_request(std::span<const std::uint8_t> address,
                               std::span<const std::vector<std::uint8_t>> identities,
                               std::uint8_t *out);

private:
    AeadCipher cipher_;
    std::vector<std::uint8_t> master_key_; ///< 2022 only: the last identity header names it
    std::vector<std::uint8_t> salt_;
    bool salt_sent_ = false;
};

} // namespace core
