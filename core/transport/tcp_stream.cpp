#include "transport/tcp_stream.h"

namespace core {

awaitable<void> read_exact(Stream &s, asio::mutable_buffer buffer, error_code &ec) {
    auto *p = static_cast<char *>(buffer.data());
    std::size_t left = buffer.size();
    while (left > 0) {
        std::size_t n = co_await s.read_some(asio::buffer(p, left), ec);
        if (ec)
            co_return;
        p += n;
        left -= n;
    }
}

awaitable<std::size_t> TcpStream::read_some(asio::mutable_buffer buffer, error_code &ec) {
    ec = {};
    co_return co_await socket_.async_read_some(buffer, ec_awaitable(ec));
}

awaitable<void> TcpStream::write(asio::const_buffer buffer, error_code &ec) {
    ec = {};
    co_await asio::async_write(socket_, buffer, ec_awaitable(ec));
}

void TcpStream::shutdown_send() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

void TcpStream::close() {
    error_code ignored;
    socket_.close(ignored);
}

} // namespace core
