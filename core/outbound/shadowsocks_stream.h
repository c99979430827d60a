#pragma once
#include <memory>
#include <span>

#include "outbound/shadowsocks_decoder.h"
#include "outbound/shadowsocks_encoder.h"
#include "transport/stream.h"

namespace core {

/// A Shadowsocks AEAD session over another stream. Reads of at least 0x3FFF bytes are
/// decrypted straight into the caller's buffer. The session holds its chunk buffers only while
/// bytes pass: the read buffer is given back when it is empty and the caller waits for the
/// server (`wait_readable`), the sealing buffer after a write shorter than a chunk, so a quiet
/// connection keeps a few hundred bytes instead of two chunks.
class ShadowsocksStream final : public Stream {
public:
    ShadowsocksStream(StreamPtr inner, const AeadMethod &method,
                      std::span<const std::uint8_t> master_key);

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override;
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override;
    awaitable<void> wait_readable(error_code &ec) override;
    void shutdown_send() override { inner_->shutdown_send(); }
    void close() override { inner_->close(); }
    asio::any_io_executor executor() override { return inner_->executor(); }

private:
    /// Plaintext taken from the caller per sealed write: one chunk.
    static constexpr std::size_t write_piece = ShadowsocksEncoder::max_payload;
    /// Room for the salt and one whole chunk (length, payload and two tags): a session keeps
    /// no more than it must to authenticate a chunk, since many run at once.
    static constexpr std::size_t read_capacity = 32 + 2 + 16 + ShadowsocksDecoder::max_payload + 16;

    std::size_t take_plain(asio::mutable_buffer buffer);

    StreamPtr inner_;
    ShadowsocksEncoder encoder_;
    ShadowsocksDecoder decoder_;
    std::unique_ptr<std::uint8_t[]> in_;
    std::size_t in_begin_ = 0;
    std::size_t in_end_ = 0;
    std::unique_ptr<std::uint8_t[]> out_;
    /// Only for callers whose buffers are smaller than one chunk.
    std::unique_ptr<std::uint8_t[]> plain_;
    std::size_t plain_begin_ = 0;
    std::size_t plain_end_ = 0;
};

} // namespace core
