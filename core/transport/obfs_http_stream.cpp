/*
 * Client side of simple-obfs's http mode. The first write goes out behind a generated upgrade
 * request head whose Content-Length is that write's size, and later writes pass through unchanged.
 * The first read collects the server's answer head and refuses it unless it is a 101 answer. It
 * then hands out any bytes read past the head before reading the inner stream again.
 */
#include "transport/obfs_http_stream.h"

#include <array>
#include <cstring>

#include <openssl/rand.h>

#include "common/base64.h"
#include "transport/http_head.h"
#include "transport/framing_error.h"

namespace core {

namespace {
/// A server that sends more than this before its head ends is not an obfs server.
constexpr std::size_t kMaxHead = 8192;
} // namespace

std::string ObfsHttpStream::request_head(const std::string &host, std::size_t body_size) {
    std::array<unsigned char, 16> key{};
    // The 16 random bytes give the Sec-WebSocket-Key (24 base64 characters) and the User-Agent
    // version: key[0] = 200 gives 40 + 200 % 11 = 42 and key[1] = 7 gives 1, so curl/7.42.1.
    RAND_bytes(key.data(), static_cast<int>(key.size()));
    // The client looks like curl asking for a WebSocket; the body is the first write.
    return "GET / HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: curl/7." +
           std::to_string(40 + key[0] % 11) + "." + std::to_string(key[1] % 2) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
           base64_encode({reinterpret_cast<const char *>(key.data()), key.size()}) +
           "\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n";
}

awaitable<void> ObfsHttpStream::write(asio::const_buffer buffer, error_code &ec) {
    if (request_sent_) {
        co_await inner_->write(buffer, ec);
        co_return;
    }
    // Set before the write, so a later write goes straight through even if this one failed; a
    // zero-size first write still sends the head, with Content-Length 0.
    request_sent_ = true;
    std::string request = request_head(host_, buffer.size());
    request.append(static_cast<const char *>(buffer.data()), buffer.size());
    co_await inner_->write(asio::buffer(request), ec);
}

awaitable<void> ObfsHttpStream::read_head(error_code &ec) {
    std::string head;
    auto status = co_await read_http_head(*inner_, rest_, head, kMaxHead);
    // Any head-read status other than Ok and any answer but "HTTP/1.1 101 " give the same error.
    if (status != HeadReadStatus::Ok || head.compare(0, 13, "HTTP/1.1 101 ") != 0) {
        ec = FramingError::obfs_not_switched;
        co_return;
    }
    ec = {};
    head_read_ = true;
}

awaitable<std::size_t> ObfsHttpStream::read_some(asio::mutable_buffer buffer, error_code &ec) {
    if (!head_read_) {
        co_await read_head(ec);
        if (ec)
            co_return 0;
    }
    if (rest_offset_ < rest_.size()) {
        ec = {};
        std::size_t n = std::min(buffer.size(), rest_.size() - rest_offset_);
        std::memcpy(buffer.data(), rest_.data() + rest_offset_, n);
        rest_offset_ += n;
        // Once rest_ is all handed out, its memory is released: 10 left-over bytes read with a
        // 4-byte buffer go out as 4, 4 and 2, then the string is swapped empty.
        if (rest_offset_ == rest_.size()) {
            std::string().swap(rest_);
            rest_offset_ = 0;
        }
        co_return n;
    }
    co_return co_await inner_->read_some(buffer, ec);
}

awaitable<void> ObfsHttpStream::wait_readable(error_code &ec) {
    ec = {};
    // Buffered bytes count as readable at once, but only after the head was read.
    if (head_read_ && rest_offset_ < rest_.size())
        co_return;
    co_await inner_->wait_readable(ec);
}

} // namespace core
