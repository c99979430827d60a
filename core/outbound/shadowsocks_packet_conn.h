#pragma once
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "crypto/aead_cipher.h"
#include "outbound/sealed_packet_conn.h"

namespace core {

/// Shadowsocks AEAD over UDP: each datagram is a fresh salt and one sealed (address, data)
/// under the subkey of that salt and nonce zero.
class ShadowsocksPacketConn final : public SealedPacketConn {
public:
    /// `socket` is connected to the server.
    ShadowsocksPacketConn(asio::ip::udp::socket socket, const AeadMethod &method,
                          std::span<const std::uint8_t> master_key);

    /// Seals one datagram into `out` (room for salt + address + data + tag); returns its size,
    /// or 0 when it would not fit in a datagram.
    static std::size_t seal_packet(AeadCipher &cipher, std::span<const std::uint8_t> master_key,
                                   const SocksAddress &target, asio::const_buffer data,
                                   std::uint8_t *out, std::size_t capacity);
    /// Opens one datagram in place; the payload starts at `payload` and has the returned size.
    /// nullopt when it is too short, forged or carries no valid address.
    static std::optional<std::size_t> open_packet(AeadCipher &cipher,
                                                  std::span<const std::uint8_t> master_key,
                                                  std::uint8_t *packet, std::size_t size,
                                                  SocksAddress &from, std::size_t &payload);

private:
    std::size_t seal_datagram(const SocksAddress &target, asio::const_buffer data,
                              std::uint8_t *out, std::size_t capacity) override {
        return seal_packet(sealer_, key_, target, data, out, capacity);
    }
    std::optional<std::size_t> open_datagram(std::uint8_t *packet, std::size_t size,
                                             SocksAddress &from, std::size_t &payload) override {
        return open_packet(opener_, key_, packet, size, from, payload);
    }

    std::vector<std::uint8_t> key_;
    AeadCipher sealer_;
    AeadCipher opener_;
};

} // namespace core
