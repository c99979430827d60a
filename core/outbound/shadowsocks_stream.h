#pragma once
#include <memory>
#include <span>

#include "common/byte_buffer.h"
#include "outbound/shadowsocks_decoder.h"
#include "outbound/shadowsocks_encoder.h"
#include "transport/stream.h"

namespace core {

/// A Shadowsocks AEAD session over another stream. Reads of at least a chunk's payload
/// (0x3FFF bytes, 0xFFFF for the 2022 methods) are decrypted straight into the caller's buffer,
/// as many whole chunks as fit (up to four); smaller reads are served from the read buffer,
/// where a chunk is opened in place. The session holds its chunk buffers only while bytes
/// pass: the read buffer is given back when it is empty and the caller waits for the server
/// (`wait_readable`), the sealing buffer after a write shorter than a chunk, so a quiet
/// connection keeps a few hundred bytes instead of two chunks.
class ShadowsocksStream final : public Stream {
public:
    ShadowsocksStream(StreamPtr inner, const AeadMethod &method,
                      std::span<const std::uint8_t> master_key);

    /// Opens the session towards `address` (SOCKS form): the first sealed bytes for the
    /// original methods, the request header for the 2022 ones (with an identity header per
    /// key of `identities`).
    awaitable<void> send_request(std::span<const std::uint8_t> address,
                                 std::span<const std::vector<std::uint8_t>> identities,
                                 error_code &ec);

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override;
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override;
    awaitable<void> wait_readable(error_code &ec) override;
    void shutdown_send() override { inner_->shutdown_send(); }
    awaitable<void> async_shutdown_send() override { co_await inner_->async_shutdown_send(); }
    void close() override { inner_->close(); }
    asio::any_io_executor executor() override { return inner_->executor(); }

private:
    /// Plaintext sealed per chunk, and chunks sealed per write to the server at most (a caller
    /// with a large buffer, see RelayBuffer, gets its bytes sent with one system call).
    static constexpr std::size_t write_piece = ShadowsocksEncoder::max_payload;
    static constexpr std::size_t most_chunks = 4;
    static constexpr std::size_t write_batch = most_chunks * write_piece;
    /// Room for the salt and `chunks` whole chunks (length, payload and two tags each): a
    /// session reads no more chunks ahead than its caller can take, since many run at once.
    std::size_t read_capacity(std::size_t chunks) const {
        return 32 + chunks * (2 + 16 + decoder_.max_payload() + 16);
    }

    /// Copies out what is left of the chunk opened in place.
    std::size_t take_plain(asio::mutable_buffer buffer);
    /// Opens what the read buffer holds into `buffer`; the bytes given (0: a read is due).
    std::size_t open_buffered(asio::mutable_buffer buffer);
    /// Makes the read buffer hold at least `capacity`, keeping what it holds.
    void reserve_input(std::size_t capacity);

    StreamPtr inner_;
    ShadowsocksEncoder encoder_;
    ShadowsocksDecoder decoder_;
    ByteBuffer in_;
    std::size_t in_begin_ = 0;
    std::size_t in_end_ = 0;
    ByteBuffer out_;
    /// The part of `in_` holding a payload opened in place and not yet taken.
    std::size_t plain_begin_ = 0;
    std::size_t plain_end_ = 0;
};

} // namespace core
