#pragma once
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "crypto/aead_cipher.h"
#include "outbound/packet_conn.h"

namespace core {

/// Shadowsocks AEAD over UDP: each datagram is a fresh salt and one sealed (address, data)
/// under the subkey of that salt and nonce zero.
class ShadowsocksPacketConn final : public PacketConn {
public:
    /// `socket` is connected to the server.
    ShadowsocksPacketConn(asio::ip::udp::socket socket, const AeadMethod &method,
                          std::span<const std::uint8_t> master_key);

    awaitable<void> send_to(const SocksAddress &target, asio::const_buffer data,
                            error_code &ec) override;
    awaitable<std::size_t> receive_from(asio::mutable_buffer buffer, SocksAddress &from,
                                        error_code &ec) override;
    void close() override;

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
    static constexpr std::size_t max_datagram = 65535;

    asio::ip::udp::socket socket_;
    std::vector<std::uint8_t> key_;
    AeadCipher sealer_;
    AeadCipher opener_;
    // Sending and receiving run concurrently: one buffer each, allocated once.
    std::unique_ptr<std::uint8_t[]> send_buffer_;
    std::unique_ptr<std::uint8_t[]> receive_buffer_;
};

} // namespace core
