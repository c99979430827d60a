#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/ip/udp.hpp>

#include "outbound/packet_conn.h"

namespace core {

/// UDP to one server whose datagrams each carry a sealed (address, data): the socket and its
/// two buffers, with the sealing left to the protocol. Datagrams that do not open are dropped,
/// as a UDP server would.
class SealedPacketConn : public PacketConn {
public:
    awaitable<void> send_to(const SocksAddress &target, asio::const_buffer data,
                            error_code &ec) final;
    awaitable<std::size_t> receive_from(asio::mutable_buffer buffer, SocksAddress &from,
                                        error_code &ec) final;
    void close() final;

protected:
    static constexpr std::size_t max_datagram = 65535;

    /// `socket` is connected to the server.
    explicit SealedPacketConn(asio::ip::udp::socket socket);

    /// Seals one datagram into `out`; its size, or 0 when it would not fit in `capacity`.
    virtual std::size_t seal_datagram(const SocksAddress &target, asio::const_buffer data,
                                      std::uint8_t *out, std::size_t capacity) = 0;
    /// Opens one datagram in place: the payload starts at `payload` and has the returned size.
    /// nullopt when it is to be dropped.
    virtual std::optional<std::size_t> open_datagram(std::uint8_t *packet, std::size_t size,
                                                     SocksAddress &from,
                                                     std::size_t &payload) = 0;

private:
    asio::ip::udp::socket socket_;
    // Sending and receiving run concurrently: one buffer each, allocated once.
    std::unique_ptr<std::uint8_t[]> send_buffer_;
    std::unique_ptr<std::uint8_t[]> receive_buffer_;
};

} // namespace core
