/*
 * Wraps another stream in a VMess session. `send_request` seals the header once; writes seal
 * plaintext into chunks through `encoder_`; reads open the server's chunks through `decoder_`.
 * Reads share `in_` through two windows: `[in_begin_, in_end_)` holds sealed bytes not yet
 * consumed, and `[plain_begin_, plain_end_)` holds the plaintext of a chunk opened in place that
 * the caller's buffer could not take at once. `read_some` hands out that plaintext first, then
 * opens what is buffered, then calls `fill`; `read_packet` opens exactly one chunk per datagram.
 * `out_` is reused across writes until a short one releases it.
 */
#include "outbound/vmess_stream.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include <openssl/rand.h>

#include "transport/relay_buffer.h"

namespace core {

// Members initialize in declaration order, and `request_` comes before `encoder_` and `decoder_`,
// so both read the moved-in request rather than the moved-from argument.
VmessStream::VmessStream(StreamPtr inner, const VmessBlock &cmd_key, VmessRequest request)
    : inner_(std::move(inner)), cmd_key_(cmd_key), request_(std::move(request)),
      encoder_(request_.framing, request_.body),
      decoder_(request_.framing, request_.body, request_.response_auth) {}

// Twelve random bytes are drawn: the first 4 and the next 8 are the seal's two random inputs,
// alongside the current Unix time. The whole sealed header goes out in one write, and `ec` is that
// write's result.
awaitable<void> VmessStream::send_request(error_code &ec) {
    ec = {};
    const auto header = request_.header();
    std::uint8_t randoms[4 + 8];
    if (RAND_bytes(randoms, sizeof randoms) != 1)
        throw std::runtime_error("no random bytes for a VMess request");
    auto sealed = allocate_bytes(header.size() + vmess_request_seal_overhead);
    const std::size_t n = vmess_seal_request(
        cmd_key_, header, static_cast<std::uint64_t>(std::time(nullptr)),
        std::span<const std::uint8_t, 4>(randoms, 4), std::span<const std::uint8_t, 8>(randoms + 4, 8),
        sealed.get());
    co_await inner_->write(asio::buffer(sealed.get(), n), ec);
}

// Copies as much pending plaintext as fits; a 16 KiB chunk opened in place and read through a 4
// KiB buffer takes four calls to empty.
std::size_t VmessStream::take_plain(asio::mutable_buffer buffer) {
    const std::size_t n = std::min(buffer.size(), plain_end_ - plain_begin_);
    std::memcpy(buffer.data(), in_.get() + plain_begin_, n);
    plain_begin_ += n;
    return n;
}

// Each pass first decodes straight into the caller's buffer. If that yields nothing and the
// decoder has neither failed nor ended, the next whole chunk did not fit, so it is opened where it
// lies and handed out through `take_plain`.
std::size_t VmessStream::open_buffered(asio::mutable_buffer buffer) {
    while (in_begin_ < in_end_ && !decoder_.error() && !decoder_.ended()) {
        auto r = decoder_.decode(in_.get() + in_begin_, in_end_ - in_begin_,
                                 static_cast<std::uint8_t *>(buffer.data()), buffer.size());
        in_begin_ += r.consumed;
        if (r.produced > 0)
            return r.produced;
        if (decoder_.error() || decoder_.ended())
            break;
        // A whole chunk larger than the caller's buffer: opened where it lies.
        auto p = decoder_.open_in_place(in_.get() + in_begin_, in_end_ - in_begin_);
        if (p.produced > 0) {
            // `plain_at` is relative to where this unit starts, so `plain_begin_` is set before
            // `in_begin_` moves past the unit.
            plain_begin_ = in_begin_ + p.plain_at;
            plain_end_ = plain_begin_ + p.produced;
            in_begin_ += p.consumed;
            return take_plain(buffer);
        }
        // Bytes consumed without plaintext (the response header, say) let the loop try again; only
        // when neither step consumed anything is a read due.
        in_begin_ += p.consumed;
        if (p.consumed == 0 && r.consumed == 0)
            break; // incomplete: a read is due
    }
    return 0;
}

// Moves or copies the unconsumed bytes to offset 0, then reads once behind them. If a full
// 16896-byte buffer opened nothing, the target becomes min(`most_read`, 33792). A smaller
// requested capacity never shrinks `in_`.
awaitable<void> VmessStream::fill(std::size_t capacity, error_code &ec) {
    // A unit larger than the buffer (it is full and opened nothing): room for twice as much.
    if (in_end_ - in_begin_ >= capacity_of(in_) && capacity_of(in_) > 0)
        capacity = std::min(most_read, 2 * capacity_of(in_));
    if (capacity_of(in_) < capacity) {
        auto grown = allocate_bytes(capacity);
        if (in_end_ > in_begin_)
            std::memcpy(grown.get(), in_.get() + in_begin_, in_end_ - in_begin_);
        in_end_ -= in_begin_;
        in_begin_ = 0;
        in_ = std::move(grown);
    } else if (in_begin_ > 0) {
        std::memmove(in_.get(), in_.get() + in_begin_, in_end_ - in_begin_);
        in_end_ -= in_begin_;
        in_begin_ = 0;
    }
    const std::size_t n = co_await inner_->read_some(
        asio::buffer(in_.get() + in_end_, capacity_of(in_) - in_end_), ec);
    // EOF or reset before any response byte means the request was refused. EOF with leftover bytes
    // or in mid-chunk means truncated. EOF exactly at a chunk boundary stays plain EOF, and other
    // errors pass through.
    if (ec) {
        // A server refusing a request closes or resets before its first byte, whichever.
        const bool unanswered = decoder_.before_header() && in_end_ == 0;
        if (unanswered && (ec == asio::error::eof || ec == asio::error::connection_reset))
            ec = VmessError::no_answer;
        else if (ec == asio::error::eof && (in_end_ > 0 || !decoder_.at_boundary()))
            ec = VmessError::truncated;
        co_return;
    }
    in_end_ += n;
}

awaitable<std::size_t> VmessStream::read_some(asio::mutable_buffer buffer, error_code &ec) {
    ec = {};
    if (buffer.size() == 0)
        co_return 0;
    if (plain_begin_ < plain_end_)
        co_return take_plain(buffer);
    while (true) {
        // Chunks opened before a failing one are genuine: handed out, the failure follows.
        const std::size_t produced = open_buffered(buffer);
        if (produced > 0)
            co_return produced;
        if (auto e = decoder_.error()) {
            ec = *e;
            co_return 0;
        }
        if (decoder_.ended()) {
            ec = asio::error::eof;
            co_return 0;
        }
        // Caller buffers of at least 33792 bytes get 64 KiB reads; smaller ones get `small_read`.
        co_await fill(buffer.size() >= 2 * small_read ? large_read : small_read, ec);
        if (ec)
            co_return 0;
    }
}

// Each chunk is opened in place as one datagram. A longer payload is cut to the buffer and its
// rest dropped. `in_begin_` has already moved past the unit, so the copy subtracts `consumed` to
// reach `plain_at`.
awaitable<std::size_t> VmessStream::read_packet(asio::mutable_buffer buffer, error_code &ec) {
    ec = {};
    while (true) {
        auto p = decoder_.open_in_place(in_.get() + in_begin_, in_end_ - in_begin_);
        in_begin_ += p.consumed;
        if (auto e = decoder_.error()) {
            ec = *e;
            co_return 0;
        }
        if (p.produced > 0) {
            const std::size_t n = std::min(buffer.size(), p.produced);
            std::memcpy(buffer.data(), in_.get() + in_begin_ - p.consumed + p.plain_at, n);
            co_return n;
        }
        if (decoder_.ended()) {
            ec = asio::error::eof;
            co_return 0;
        }
        if (p.consumed > 0)
            continue; // the header alone
        co_await fill(small_read, ec);
        if (ec)
            co_return 0;
    }
}

// Only an empty read buffer is released; pending sealed or plain bytes return at once so the next
// read can use them.
awaitable<void> VmessStream::wait_readable(error_code &ec) {
    ec = {};
    if (plain_begin_ < plain_end_ || in_begin_ < in_end_)
        co_return; // maybe a whole chunk already: let the read find out
    in_.reset();
    in_begin_ = in_end_ = 0;
    co_await inner_->wait_readable(ec);
}

// A raw encoder passes bytes through unchanged. Otherwise each batch of up to `write_batch`
// plaintext bytes is sealed into `out_`, which is sized for one batch, and written in one call; 12
// chunks' worth of plaintext goes out as batches of 5, 5 and 2.
awaitable<void> VmessStream::write(asio::const_buffer buffer, error_code &ec) {
    static_assert(RelayBuffer::large_size <= write_batch, "a relay's read would take two writes");
    ec = {};
    if (encoder_.raw()) {
        co_await inner_->write(buffer, ec);
        co_return;
    }
    const auto *p = static_cast<const std::uint8_t *>(buffer.data());
    std::size_t left = buffer.size();
    const std::size_t capacity = encoder_.max_output(std::min(left, write_batch));
    if (capacity_of(out_) < capacity)
        out_ = allocate_bytes(capacity);
    while (left > 0) {
        const std::size_t n = std::min(left, write_batch);
        const std::size_t sealed = encoder_.encode(p, n, out_.get());
        p += n;
        left -= n;
        co_await inner_->write(asio::buffer(out_.get(), sealed), ec);
        if (ec)
            co_return;
    }
    // A write shorter than a chunk ends what the caller had to send for now.
    if (buffer.size() < VmessChunkEncoder::max_payload)
        out_.reset();
}

// `out_` is grown to a full chunk's output, so later smaller datagrams reuse it without
// reallocating.
awaitable<void> VmessStream::write_packet(asio::const_buffer data, error_code &ec) {
    ec = {};
    if (data.size() == 0)
        co_return;
    if (data.size() > VmessChunkEncoder::max_payload) {
        ec = asio::error::message_size;
        co_return;
    }
    const std::size_t capacity = encoder_.max_output(data.size());
    if (capacity_of(out_) < capacity)
        out_ = allocate_bytes(encoder_.max_output(VmessChunkEncoder::max_payload));
    const std::size_t sealed = encoder_.encode_chunk(static_cast<const std::uint8_t *>(data.data()),
                                                     data.size(), out_.get());
    co_await inner_->write(asio::buffer(out_.get(), sealed), ec);
}

// `end_sent_` is set before awaiting so a second call cannot send another end chunk. A zero-length
// `encode_chunk` produces the end chunk. If writing it fails, the half-close below is skipped.
awaitable<void> VmessStream::async_shutdown_send() {
    if (end_sent_)
        co_return;
    end_sent_ = true;
    if (!encoder_.raw()) {
        std::uint8_t end[2 + AeadMethod::tag_size + 64];
        const std::size_t n = encoder_.encode_chunk(nullptr, 0, end);
        error_code ec;
        co_await inner_->write(asio::buffer(end, n), ec);
        if (ec)
            co_return;
    }
    co_await inner_->async_shutdown_send();
}

} // namespace core
