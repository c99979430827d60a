#include "outbound/sealed_packet_conn.h"

#include <algorithm>
#include <cstring>

#include <boost/asio/ip/udp.hpp>

namespace core {

SealedPacketConn::SealedPacketConn(asio::ip::udp::socket socket)
    : socket_(std::move(socket)), send_buffer_(new std::uint8_t[max_datagram]),
      receive_buffer_(new std::uint8_t[max_datagram]) {}

awaitable<void> SealedPacketConn::send_to(const SocksAddress &target, asio::const_buffer data,
                                          error_code &ec) {
    ec = {};
    std::size_t n = seal_datagram(target, data, send_buffer_.get(), max_datagram);
    if (n == 0) {
        ec = asio::error::message_size;
        co_return;
    }
    co_await socket_.async_send(asio::buffer(send_buffer_.get(), n), ec_awaitable(ec));
}

awaitable<std::size_t> SealedPacketConn::receive_from(asio::mutable_buffer buffer,
                                                      SocksAddress &from, error_code &ec) {
    while (true) {
        ec = {};
        std::size_t n = co_await socket_.async_receive(
            asio::buffer(receive_buffer_.get(), max_datagram), ec_awaitable(ec));
        if (ec)
            co_return 0;
        std::size_t offset = 0;
        auto size = open_datagram(receive_buffer_.get(), n, from, offset);
        if (!size)
            continue;
        std::size_t take = std::min(*size, buffer.size());
        std::memcpy(buffer.data(), receive_buffer_.get() + offset, take);
        co_return take;
    }
}

void SealedPacketConn::close() {
    error_code ignored;
    socket_.close(ignored);
}

} // namespace core
