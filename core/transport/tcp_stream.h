#pragma once
#include "transport/stream.h"

namespace core {

/// Stream over a connected TCP socket.
///
/// Reads and writes are tried at once and wait for readiness only when the socket would block:
/// data that is already there costs one system call and no trip through the scheduler. Every
/// so many calls that did not wait, the stream yields so that one busy connection cannot keep
/// the others from their turn.
class TcpStream final : public Stream {
public:
    explicit TcpStream(tcp::socket socket) : socket_(std::move(socket)) {}
    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override;
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override;
    awaitable<void> wait_readable(error_code &ec) override;
    void shutdown_send() override;
    void close() override;
    asio::any_io_executor executor() override { return socket_.get_executor(); }
    tcp::socket &socket() { return socket_; }

private:
    /// Counts a call that completed without waiting; yields to the scheduler now and then.
    awaitable<void> pace();

    tcp::socket socket_;
    unsigned calls_without_wait_ = 0;
};

} // namespace core
