#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core {

/// SOCKS5 address encoding (ATYP, address, big-endian port), shared by SOCKS5 and the
/// protocols that borrowed it.
struct SocksAddress {
    std::string host; ///< name or literal address
    std::uint16_t port = 0;

    /// Longest encoding: ATYP, length, a 255-byte name, port.
    static constexpr std::size_t max_encoded_size = 1 + 1 + 255 + 2;

    std::vector<std::uint8_t> encode() const;
    /// Writes the encoding to `out` (room for max_encoded_size) and returns its size; for paths
    /// that run per datagram and must not allocate.
    std::size_t encode_to(std::uint8_t *out) const;
    /// Decodes from the start of `data`; sets `consumed`. nullopt when incomplete or invalid.
    static std::optional<SocksAddress> decode(const std::uint8_t *data, std::size_t size,
                                              std::size_t &consumed);
};

} // namespace core
