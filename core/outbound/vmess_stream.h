#pragma once
#include <cstdint>
#include <span>

#include "common/byte_buffer.h"
#include "outbound/vmess_codec.h"
#include "transport/stream.h"

namespace core {

/// A VMess session (AEAD header) over another stream. Reads open as many whole chunks as fit
/// straight into the caller's buffer; a chunk larger than the caller's buffer is opened in
/// place in the read buffer and handed out in pieces. The read buffer is given back while the
/// caller waits for the server (`wait_readable`), the sealing buffer after a write shorter
/// than a chunk, so a quiet connection holds neither. For UDP sessions each chunk is one
/// datagram (write_packet, read_packet).
class VmessStream final : public Stream {
public:
    VmessStream(StreamPtr inner, const VmessBlock &cmd_key, VmessRequest request);

    /// Sends the sealed request header.
    awaitable<void> send_request(error_code &ec);

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override;
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override;
    awaitable<void> wait_readable(error_code &ec) override;
    /// A chunk's payload; none for a raw stream (zero).
    std::size_t write_unit() const override {
        return encoder_.raw() ? 0 : VmessChunkEncoder::max_payload;
    }
    /// Nothing to send without awaiting: see async_shutdown_send.
    void shutdown_send() override {
        if (encoder_.raw())
            inner_->shutdown_send();
    }
    /// Sends the end chunk (the server ends its request there), then half-closes below.
    awaitable<void> async_shutdown_send() override;
    void close() override { inner_->close(); }
    asio::any_io_executor executor() override { return inner_->executor(); }

    /// One datagram as one chunk; an empty one is not sent (it would end the session), nor
    /// one longer than a chunk carries (`message_size`).
    awaitable<void> write_packet(asio::const_buffer data, error_code &ec);
    /// One datagram, cut to the buffer's size when longer.
    awaitable<std::size_t> read_packet(asio::mutable_buffer buffer, error_code &ec);

private:
    /// Plaintext sealed per write to the server at most: a caller with a large buffer gets
    /// its bytes sent with one system call, also when it does not read in whole chunks (a
    /// relay's large buffer of four Shadowsocks chunks takes four VMess chunks and a bit).
    static constexpr std::size_t write_batch = 5 * VmessChunkEncoder::max_payload;
    /// Read buffer sizes. The small one stays under 32 KiB, so it comes from the heap: a relay
    /// that is not moving bulk data gives its buffer back at each short read, and we ours, and
    /// mapping a larger one from the system each time costs more than the copy. Bulk relays
    /// (large buffers, held while reads come back full) read four times as much per system
    /// call. A chunk or header that does not fit grows the buffer until it does.
    static constexpr std::size_t small_read = 16 * 1024 + 512;
    static constexpr std::size_t large_read = 64 * 1024;
    static constexpr std::size_t most_read = 2 * VmessResponseDecoder::max_chunk + 64;

    std::size_t take_plain(asio::mutable_buffer buffer);
    /// Opens what the read buffer holds into `buffer`; the bytes given (0: a read is due).
    std::size_t open_buffered(asio::mutable_buffer buffer);
    /// Reads more from the server behind what the read buffer holds; errors mapped to the
    /// protocol's (no answer, truncated).
    awaitable<void> fill(std::size_t capacity, error_code &ec);

    StreamPtr inner_;
    VmessBlock cmd_key_;
    VmessRequest request_;
    VmessChunkEncoder encoder_;
    VmessResponseDecoder decoder_;
    ByteBuffer in_;
    std::size_t in_begin_ = 0;
    std::size_t in_end_ = 0;
    ByteBuffer out_;
    std::size_t plain_begin_ = 0;
    std::size_t plain_end_ = 0;
    bool end_sent_ = false;
};

} // namespace core
