#pragma once
#include "transport/stream.h"

namespace core {

/// Stream over a connected TCP socket.
class TcpStream final : public Stream {
public:
    explicit TcpStream(tcp::socket socket) : socket_(std::move(socket)) {}
    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override;
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override;
    void shutdown_send() override;
    void close() override;
    asio::any_io_executor executor() override { return socket_.get_executor(); }
    tcp::socket &socket() { return socket_; }

private:
    tcp::socket socket_;
};

} // namespace core
