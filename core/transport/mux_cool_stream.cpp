/*
 * Carries one Mux.Cool sub-connection over an inner stream. write packs the caller's bytes into
 * frames in out_ and sends them in one inner write: the first frame is a "new" frame, and later
 * ones are "keep" frames. read_some reads raw bytes into the caller's buffer, and unwrap strips
 * the frame heads in place, keeping only data for session 1. Its parse state (part_, length_,
 * meta_) persists between reads, because a frame can straddle reads. After the server's "end"
 * frame, reads report EOF, and async_shutdown_send sends our own "end" at most once.
 */
#include "transport/mux_cool_stream.h"

#include <cstring>

#include "transport/framing_error.h"
#include "transport/wire_bytes.h"

namespace core {

namespace {
// Frame statuses on the wire. kNew is only ever sent; begin_frame rejects it when it arrives from
// the server.
enum : std::uint8_t { kNew = 1, kKeep = 2, kEnd = 3, kKeepAlive = 4 };
enum : std::uint8_t { kHasData = 1 };
// Every sent frame carries session 1, and data from frames of any other session is dropped on
// reading.
constexpr std::uint16_t kSession = 1;
/// Metadata longer than this is not a server's (a "new" frame with a long name is ~270).
constexpr std::size_t kMaxMeta = 512;

/// Appends a frame head whose metadata is only the session, `status` and `option`.
void append_short_meta(std::vector<std::uint8_t> &out, std::uint8_t status, std::uint8_t option) {
    // A metadata length of 4 covers two session bytes, the status and the option. An end frame is
    // therefore 00 04 00 01 03 00.
    append_be16(out, 4);
    append_be16(out, kSession);
    out.insert(out.end(), {status, option});
}

/// Collects the bytes of a two-byte length field; true once it is whole.
bool collect(std::array<std::uint8_t, 2> &field, std::size_t &have, const std::uint8_t *data,
             std::size_t size, std::size_t &in) {
    // Takes as much as both the field and the input allow, so a length split across reads is
    // completed on the next call; `have` and `in` advance together.
    std::size_t take = std::min(field.size() - have, size - in);
    std::memcpy(field.data() + have, data + in, take);
    have += take;
    in += take;
    return have == field.size();
}
} // namespace

awaitable<void> MuxCoolStream::write(asio::const_buffer buffer, error_code &ec) {
    auto *data = static_cast<const std::uint8_t *>(buffer.data());
    std::size_t left = buffer.size();
    out_.clear();
    // Payloads are split at max_frame_data. 70000 bytes become frames of 65535 and 4465 bytes,
    // sent together.
    do { // at least once: the first write opens the sub-connection even when empty
        std::size_t piece = std::min(left, max_frame_data);
        std::uint8_t option = piece > 0 ? kHasData : 0;
        if (!opened_) {
            // The target is the server's business: v2ray-plugin forwards to its own remote.
            append_be16(out_, 12);
            append_be16(out_, kSession);
            out_.insert(out_.end(), {kNew, option, 0x01 /* TCP */, 0, 0 /* port */, 0x01 /* IPv4 */,
                                     127, 0, 0, 1});
            opened_ = true;
        } else {
            append_short_meta(out_, kKeep, option);
        }
        if (piece > 0) {
            append_be16(out_, piece);
            out_.insert(out_.end(), data, data + piece);
        }
        data += piece;
        left -= piece;
    } while (left > 0);
    co_await inner_->write(asio::buffer(out_), ec);
}

awaitable<void> MuxCoolStream::async_shutdown_send() {
    // Nothing is sent before the sub-connection was opened. The inner half-close follows only when
    // the end frame was written without error.
    if (!opened_ || end_sent_)
        co_return;
    end_sent_ = true;
    out_.clear();
    append_short_meta(out_, kEnd, 0);
    error_code ec;
    co_await inner_->write(asio::buffer(out_), ec);
    if (!ec)
        co_await inner_->async_shutdown_send();
}

void MuxCoolStream::begin_frame(error_code &ec) {
    // The session is read big-endian from the first two metadata bytes. Any status other than
    // keep, end or keep-alive is a framing error.
    std::uint16_t session = std::uint16_t(meta_[0] << 8 | meta_[1]);
    std::uint8_t status = meta_[2], option = meta_[3];
    if (status != kKeep && status != kEnd && status != kKeepAlive) {
        ec = FramingError::mux_bad_frame;
        return;
    }
    bool ours = session == kSession;
    // Data from keep-alive frames and other sessions is still consumed, just not handed to the
    // caller.
    frame_is_ours_ = ours && status != kKeepAlive;
    end_after_data_ = ours && status == kEnd;
    if (option & kHasData) {
        part_ = Part::DataLength;
    } else {
        part_ = Part::MetaLength;
        // Without data, an "end" takes effect at once. With data, it waits until the data is
        // consumed.
        ended_ = ended_ || end_after_data_;
    }
}

// Compacts in place: `out` never passes `in`, so our data is written over bytes already consumed.
// Returns the count at the front of the buffer, which is 0 when the input held only heads or
// foreign data.
std::size_t MuxCoolStream::unwrap(std::uint8_t *data, std::size_t size, error_code &ec) {
    std::size_t in = 0, out = 0;
    // Bytes after the server's "end" in the same read are discarded.
    while (in < size && !ended_) {
        switch (part_) {
        case Part::MetaLength:
            if (!collect(length_, length_size_, data, size, in))
                break;
            length_size_ = 0;
            meta_left_ = std::size_t(length_[0]) << 8 | length_[1];
            // Under 4 bytes cannot hold the session, status and option; anything over kMaxMeta is
            // treated as a bad frame.
            if (meta_left_ < 4 || meta_left_ > kMaxMeta) {
                ec = FramingError::mux_bad_frame;
                return 0;
            }
            meta_.clear();
            part_ = Part::Meta;
            break;
        case Part::Meta: {
            std::size_t take = std::min(meta_left_, size - in);
            meta_.insert(meta_.end(), data + in, data + in + take);
            in += take;
            meta_left_ -= take;
            if (meta_left_ == 0) {
                begin_frame(ec);
                if (ec)
                    return 0;
            }
            break;
        }
        case Part::DataLength:
            if (!collect(length_, length_size_, data, size, in))
                break;
            length_size_ = 0;
            data_left_ = std::size_t(length_[0]) << 8 | length_[1];
            part_ = Part::Data;
            // Falls through so the data already in this input is copied in the same pass; a
            // zero-length data frame completes at once.
            [[fallthrough]];
        case Part::Data: {
            std::size_t take = std::min(data_left_, size - in);
            if (frame_is_ours_)
                std::memmove(data + out, data + in, take);
            out += frame_is_ours_ ? take : 0;
            in += take;
            data_left_ -= take;
            if (data_left_ == 0) {
                part_ = Part::MetaLength;
                ended_ = ended_ || end_after_data_;
            }
            break;
        }
        }
    }
    return out;
}

awaitable<std::size_t> MuxCoolStream::read_some(asio::mutable_buffer buffer, error_code &ec) {
    ec = {};
    // An empty buffer returns at once without reading, leaving the parse state untouched.
    if (buffer.size() == 0)
        co_return 0;
    // Keeps reading while the input yields only heads or foreign frames, and stops at the first
    // data or at the end.
    while (!ended_) {
        std::size_t n = co_await inner_->read_some(buffer, ec);
        if (ec)
            co_return 0;
        std::size_t out = unwrap(static_cast<std::uint8_t *>(buffer.data()), n, ec);
        if (ec || out > 0)
            co_return out;
    }
    ec = asio::error::eof;
    co_return 0;
}

} // namespace core
