#pragma once
#include <cstdint>
#include <vector>

#include "outbound/packet_conn.h"
#include "outbound/vless_codec.h"
#include "transport/stream.h"

namespace core {

/// A VLESS session over a stream to the server whose request was sent: reading takes the
/// response header off the front of what the server sends, the rest passes as it is.
class VlessStream final : public Stream {
public:
    explicit VlessStream(StreamPtr inner) : inner_(std::move(inner)) {}

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override;
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override {
        co_await inner_->write(buffer, ec);
    }
    awaitable<void> wait_readable(error_code &ec) override { co_await inner_->wait_readable(ec); }
    void shutdown_send() override { inner_->shutdown_send(); }
    awaitable<void> async_shutdown_send() override { co_await inner_->async_shutdown_send(); }
    void close() override { inner_->close(); }
    asio::any_io_executor executor() override { return inner_->executor(); }

private:
    StreamPtr inner_;
    VlessResponseParser response_;
};

/// UDP through one VLESS session (command UDP): every datagram goes to the session's target,
/// each prefixed by its 2-byte length both ways.
class VlessPacketConn final : public PacketConn {
public:
    VlessPacketConn(StreamPtr session, SocksAddress target)
        : session_(std::move(session)), target_(std::move(target)) {}

    /// Datagrams for another target than the session's are dropped (one session, one target).
    awaitable<void> send_to(const SocksAddress &target, asio::const_buffer data,
                            error_code &ec) override;
    /// A datagram longer than `buffer` is cut to fit; the rest is skipped.
    awaitable<std::size_t> receive_from(asio::mutable_buffer buffer, SocksAddress &from,
                                        error_code &ec) override;
    void close() override { session_->close(); }

private:
    StreamPtr session_;
    SocksAddress target_;
    std::vector<std::uint8_t> frame_;
};

} // namespace core
