#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "transport/stream.h"

namespace core {

/// Reads a client's handshake in as few system calls as it arrives in: each read takes what
/// the socket holds (a SOCKS greeting or request usually comes in one piece), and the fields
/// are then taken from the buffer. Bytes read past the handshake are handed on as leftover.
class HandshakeReader {
public:
    explicit HandshakeReader(Stream &stream) : stream_(stream) {}

    /// Reads whatever is waiting (at least one byte) when nothing is buffered.
    awaitable<void> fill(error_code &ec) {
        ec = {};
        if (begin_ < end_)
            co_return;
        begin_ = end_ = 0;
        end_ = co_await stream_.read_some(asio::buffer(buffer_), ec);
    }

    /// Exactly `size` bytes, from the buffer first.
    awaitable<void> read_exact(void *out, std::size_t size, error_code &ec) {
        ec = {};
        auto *p = static_cast<char *>(out);
        while (size > 0) {
            co_await fill(ec);
            if (ec)
                co_return;
            std::size_t n = std::min(size, end_ - begin_);
            std::memcpy(p, buffer_.data() + begin_, n);
            begin_ += n;
            p += n;
            size -= n;
        }
    }

    /// The next byte, not taken; only after a successful fill().
    std::uint8_t peek() const { return static_cast<std::uint8_t>(buffer_[begin_]); }

    /// The bytes read but not yet taken.
    std::string leftover() const { return std::string(buffer_.data() + begin_, end_ - begin_); }

private:
    Stream &stream_;
    std::array<char, 512> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

} // namespace core
