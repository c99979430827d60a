/*
 * Two framings over a VLESS session. VlessStream feeds the first bytes it reads to its response
 * parser until the parser reports done, then passes reads through untouched. VlessPacketConn
 * carries UDP datagrams for the session's single target, each behind a 2-byte big-endian length,
 * over the session stream.
 */
#include "outbound/vless_stream.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace core {

awaitable<std::size_t> VlessStream::read_some(asio::mutable_buffer buffer, error_code &ec) {
    ec = {};
    while (true) {
        std::size_t n = co_await inner_->read_some(buffer, ec);
        if (response_.done() || ec)
            co_return n;
        auto *p = static_cast<std::uint8_t *>(buffer.data());
        // feed returns how many leading bytes were header. Any payload after them is moved to the
        // front, so the caller only ever sees payload.
        std::size_t header = response_.feed(p, n, ec);
        if (ec)
            co_return 0;
        if (header < n) {
            std::memmove(p, p + header, n - header);
            co_return n - header;
        }
        // A read that was all header loops for more. An empty buffer would read 0 forever, so that
        // case returns instead.
        if (buffer.size() == 0)
            co_return 0;
    }
}

awaitable<void> VlessPacketConn::send_to(const SocksAddress &target, asio::const_buffer data,
                                         error_code &ec) {
    ec = {};
    // The length prefix is 2 bytes, so a datagram over 65535 bytes cannot be framed and is dropped
    // without an error, like one for another target.
    if (target.host != target_.host || target.port != target_.port || data.size() > 0xFFFF)
        co_return;
    frame_.resize(2 + data.size());
    // Example: 300 bytes give the prefix 0x01 0x2C.
    frame_[0] = static_cast<std::uint8_t>(data.size() >> 8);
    frame_[1] = static_cast<std::uint8_t>(data.size() & 0xFF);
    std::memcpy(frame_.data() + 2, data.data(), data.size());
    co_await session_->write(asio::buffer(frame_), ec);
}

awaitable<std::size_t> VlessPacketConn::receive_from(asio::mutable_buffer buffer,
                                                     SocksAddress &from, error_code &ec) {
    std::array<std::uint8_t, 2> length_bytes{};
    co_await read_exact(*session_, asio::buffer(length_bytes), ec);
    if (ec)
        co_return 0;
    std::size_t length = std::size_t(length_bytes[0]) << 8 | length_bytes[1];
    // Example: a 1500-byte datagram read into a 1024-byte buffer keeps 1024 bytes and skips 476 in
    // one scratch read, which leaves the stream at the next prefix.
    std::size_t kept = std::min(length, buffer.size());
    co_await read_exact(*session_, asio::buffer(buffer.data(), kept), ec);
    std::array<std::uint8_t, 512> skip;
    for (std::size_t left = length - kept; left > 0 && !ec;) {
        std::size_t n = std::min(left, skip.size());
        co_await read_exact(*session_, asio::buffer(skip.data(), n), ec);
        left -= n;
    }
    // End of stream inside a frame is reported as a broken frame. End of stream before a prefix
    // keeps eof, which is returned above.
    if (ec == asio::error::eof)
        ec = VlessError::bad_udp_frame;
    from = target_;
    co_return ec ? 0 : kept;
}

} // namespace core
