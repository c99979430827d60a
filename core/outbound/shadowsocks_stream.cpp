/*
 * Runs a Shadowsocks AEAD session over an inner stream. Writes are sealed by the encoder in
 * batches of up to four chunks into out_, each batch sent with one inner write. Reads append
 * server bytes to in_ and hand them to the decoder, which writes either straight into a large
 * caller buffer or in place inside in_, with the unread plaintext tracked by plain_begin_ and
 * plain_end_. send_request also passes the encoder's salt to the decoder so the response can be
 * checked against the request. in_ is freed when idle in wait_readable and out_ after a short
 * write.
 */
#include "outbound/shadowsocks_stream.h"

#include <algorithm>
#include <cstring>

namespace core {

ShadowsocksStream::ShadowsocksStream(StreamPtr inner, const AeadMethod &method,
                                     std::span<const std::uint8_t> master_key)
    : inner_(std::move(inner)), encoder_(method, master_key), decoder_(method, master_key) {}

// Takes what fits of the in-place plaintext; whatever is left stays for the next read, which
// serves it before touching in_ again.
std::size_t ShadowsocksStream::take_plain(asio::mutable_buffer buffer) {
    std::size_t n = std::min(buffer.size(), plain_end_ - plain_begin_);
    std::memcpy(buffer.data(), in_.get() + plain_begin_, n);
    plain_begin_ += n;
    return n;
}

std::size_t ShadowsocksStream::open_buffered(asio::mutable_buffer buffer) {
    // A buffer of a whole payload or more can take any chunk, so the decoder writes straight into
    // it and the in-place path is skipped.
    if (buffer.size() >= decoder_.max_payload()) {
        if (in_begin_ == in_end_)
            return 0;
        auto r = decoder_.decode(in_.get() + in_begin_, in_end_ - in_begin_,
                                 static_cast<std::uint8_t *>(buffer.data()), buffer.size());
        in_begin_ += r.consumed;
        return r.produced;
    }
    // A smaller read takes the payload from where it was opened, a piece at a time.
    while (in_begin_ < in_end_) {
        // A step may consume bytes without producing plaintext; the loop goes on to the next step,
        // and stops when nothing was consumed (the next chunk is incomplete) or the decoder
        // failed.
        auto r = decoder_.open_in_place(in_.get() + in_begin_, in_end_ - in_begin_);
        if (r.produced > 0) {
            plain_begin_ = in_begin_ + r.plain_at;
            plain_end_ = plain_begin_ + r.produced;
            in_begin_ += r.consumed;
            return take_plain(buffer);
        }
        in_begin_ += r.consumed;
        if (r.consumed == 0 || decoder_.error())
            break;
    }
    return 0;
}

awaitable<std::size_t> ShadowsocksStream::read_some(asio::mutable_buffer buffer, error_code &ec) {
    ec = {};
    // Without this a zero-length buffer could never receive anything, and the loop below would
    // keep reading from the server.
    if (buffer.size() == 0)
        co_return 0;
    if (plain_begin_ < plain_end_)
        co_return take_plain(buffer);
    const std::size_t max_payload = decoder_.max_payload();
    while (true) {
        const std::size_t produced = open_buffered(buffer);
        // Checked even after output: a decoder failure ends the read with 0 bytes and the error,
        // whatever was produced.
        if (auto e = decoder_.error()) {
            ec = *e;
            co_return 0;
        }
        if (produced > 0)
            co_return produced;
        // Keep the incomplete chunk and read more behind it.
        std::size_t chunks = buffer.size() / max_payload;
        reserve_input(read_capacity(std::clamp<std::size_t>(chunks, 1, most_chunks)));
        // Compacting puts the unconsumed bytes at the front, so the read appends behind them with
        // the largest room left.
        if (in_begin_ > 0) {
            std::memmove(in_.get(), in_.get() + in_begin_, in_end_ - in_begin_);
            in_end_ -= in_begin_;
            in_begin_ = 0;
        }
        std::size_t n = co_await inner_->read_some(
            asio::buffer(in_.get() + in_end_, capacity_of(in_) - in_end_), ec);
        if (ec) {
            // A server refusing a request closes or resets before its first byte (a reset
            // when our request is still unread there), whichever it is: the same failure.
            const bool unanswered = decoder_.before_salt() && in_end_ == 0;
            if (unanswered &&
                (ec == asio::error::eof || ec == asio::error::connection_reset))
                ec = ShadowsocksError::no_answer;
            else if (ec == asio::error::eof && (in_end_ > 0 || !decoder_.at_boundary()))
                ec = ShadowsocksError::truncated;
            co_return 0;
        }
        in_end_ += n;
    }
}

awaitable<void> ShadowsocksStream::wait_readable(error_code &ec) {
    ec = {};
    // The caller should read instead of waiting, otherwise data already held could sit unnoticed.
    if (plain_begin_ < plain_end_ || in_begin_ < in_end_)
        co_return; // maybe a whole chunk already: let the read find out
    // Nothing is buffered here, so freeing in_ keeps an idle session small; reserve_input
    // allocates it again on the next read.
    in_.reset();
    in_begin_ = in_end_ = 0;
    co_await inner_->wait_readable(ec);
}

awaitable<void> ShadowsocksStream::send_request(
    std::span<const std::uint8_t> address,
    std::span<const std::vector<std::uint8_t>> identities, error_code &ec) {
    ec = {};
    auto request = allocate_bytes(encoder_.max_request_output(address.size(), identities.size()));
    std::size_t n = encoder_.encode_request(address, identities, request.get());
    // Done before the write, so the decoder knows the request's salt before any response can
    // arrive.
    decoder_.expect_request_salt(encoder_.salt());
    co_await inner_->write(asio::buffer(request.get(), n), ec);
}

awaitable<void> ShadowsocksStream::write(asio::const_buffer buffer, error_code &ec) {
    ec = {};
    const auto *p = static_cast<const std::uint8_t *>(buffer.data());
    std::size_t left = buffer.size();
    // Sized for one batch, the most a loop step seals; out_ is reused across writes while it is
    // large enough.
    std::size_t capacity = encoder_.max_output(std::min(left, write_batch));
    if (capacity_of(out_) < capacity)
        out_ = allocate_bytes(capacity);
    do { // at least once: the first write sends the salt even when empty
        std::size_t n = std::min(left, write_batch);
        std::size_t sealed = encoder_.encode(p, n, out_.get());
        p += n;
        left -= n;
        // encode returns 0 for empty input once the salt has gone out, and then nothing is
        // written.
        if (sealed > 0)
            co_await inner_->write(asio::buffer(out_.get(), sealed), ec);
        if (ec)
            co_return;
    } while (left > 0);
    // A write shorter than a chunk ends what the caller had to send for now.
    if (buffer.size() < write_piece)
        out_.reset();
}

// Growing copies only the unconsumed bytes, to the front of the new buffer, so in_begin_ becomes
// 0.
void ShadowsocksStream::reserve_input(std::size_t capacity) {
    if (capacity_of(in_) >= capacity)
        return;
    auto grown = allocate_bytes(capacity);
    if (in_end_ > in_begin_)
        std::memcpy(grown.get(), in_.get() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
    in_ = std::move(grown);
}

} // namespace core
