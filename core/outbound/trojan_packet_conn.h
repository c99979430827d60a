#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "outbound/packet_conn.h"
#include "outbound/trojan_codec.h"

namespace core {

/// UDP through one Trojan session (UDP ASSOCIATE): each datagram is framed with its address
/// and length, so one session reaches any target.
class TrojanPacketConn final : public PacketConn {
public:
    explicit TrojanPacketConn(StreamPtr session) : session_(std::move(session)) {}

    awaitable<void> send_to(const SocksAddress &target, asio::const_buffer data,
                            error_code &ec) override;
    /// A datagram longer than `buffer` is cut to fit; the rest is skipped.
    awaitable<std::size_t> receive_from(asio::mutable_buffer buffer, SocksAddress &from,
                                        error_code &ec) override;
    void close() override { session_->close(); }

private:
    StreamPtr session_;
    std::vector<std::uint8_t> frame_;
    std::array<std::uint8_t, kTrojanUdpHeaderMax> header_{};
};

} // namespace core
