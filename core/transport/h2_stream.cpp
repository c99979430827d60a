/*
 * Carries a byte stream over one HTTP/2 request, using nghttp2 in memory mode: flush takes the
 * frames the session produces and writes them to the inner stream, and pump_in feeds bytes read
 * from the inner stream back into the session. The callbacks in H2StreamCallbacks file response
 * body bytes into `inbox_`, take request body bytes from `outbox_`, and record the end of the
 * stream or a failure. Several coroutines may use one stream, and the `reading_` and `sending_`
 * flags let only one of them read or write the connection at a time. The others park on the
 * `wake_` timer until notify_change cancels it after a change. A failure stays in `failure_` and
 * answers every later read and write.
 */
#include "transport/h2_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <nghttp2/nghttp2.h>

#include "transport/framing_error.h"

namespace core {

namespace {
/// Frames gathered into one write to the connection (a few TLS records).
constexpr std::size_t kH2SendBatch = 64 * 1024;
/// Bytes asked of the connection per read: a few TLS records when they keep coming, so that
/// reads of bulk traffic fill the caller's buffer (a short read tells a copy loop the source
/// ran dry, and it gives its buffer back).
constexpr std::size_t kH2ReadChunk = 64 * 1024;

// The const_casts are needed because nghttp2_nv takes non-const pointers. The views must stay
// valid until the request is submitted, which holds because the constructor builds its header
// array just before nghttp2_submit_request.
nghttp2_nv h2_header(std::string_view name, std::string_view value) {
    return {reinterpret_cast<std::uint8_t *>(const_cast<char *>(name.data())),
            reinterpret_cast<std::uint8_t *>(const_cast<char *>(value.data())), name.size(),
            value.size(), NGHTTP2_NV_FLAG_NONE};
}
} // namespace

/// The session's callbacks: they record what the server sent in the stream's state.
struct H2StreamCallbacks {
    // `user` is the pointer given to nghttp2_session_client_new2, which is the H2Stream itself.
    static H2Stream &self(void *user) { return *static_cast<H2Stream *>(user); }

    // Only HEADERS frames on our stream count. A :status other than 200 fails the stream as
    // refused, while interim 1xx answers such as 100 pass. It returns 0 even on a refusal, so the
    // session goes on and the failure reaches callers through `failure_`.
    static int on_header(nghttp2_session *, const nghttp2_frame *frame, const std::uint8_t *name,
                         std::size_t name_size, const std::uint8_t *value, std::size_t value_size,
                         std::uint8_t, void *user) {
        auto &s = self(user);
        if (frame->hd.type != NGHTTP2_HEADERS || frame->hd.stream_id != s.stream_id_)
            return 0;
        std::string_view key(reinterpret_cast<const char *>(name), name_size);
        std::string_view status(reinterpret_cast<const char *>(value), value_size);
        // Informational answers (1xx) precede the real one.
        if (key == ":status" && status != "200" && !status.starts_with('1'))
            s.fail(FramingError::h2_refused);
        return 0;
    }

    static int on_data(nghttp2_session *, std::uint8_t, std::int32_t stream_id,
                       const std::uint8_t *data, std::size_t size, void *user) {
        auto &s = self(user);
        if (stream_id != s.stream_id_)
            return 0;
        // Drops body bytes that were already read before appending, so `inbox_` does not keep
        // everything ever received. Bytes not yet read stay, and the new bytes follow them.
        if (s.inbox_at_ > 0 && s.inbox_at_ == s.inbox_.size()) {
            s.inbox_.clear();
            s.inbox_at_ = 0;
        }
        s.inbox_.append(reinterpret_cast<const char *>(data), size);
        return 0;
    }

    static int on_frame(nghttp2_session *, const nghttp2_frame *frame, void *user) {
        auto &s = self(user);
        bool ours = frame->hd.stream_id == s.stream_id_;
        // END_STREAM on our DATA or HEADERS frame means the response body is complete, so reads
        // return eof once `inbox_` is drained.
        if (ours && (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
            s.recv_ended_ = true;
        // A graceful GOAWAY that still covers the stream lets it finish.
        if (frame->hd.type == NGHTTP2_GOAWAY && !s.recv_ended_ &&
            (frame->goaway.error_code != NGHTTP2_NO_ERROR ||
             frame->goaway.last_stream_id < s.stream_id_))
            s.fail(FramingError::h2_reset);
        return 0;
    }

    // A close with an error before the response ended counts as a reset. In every case the
    // response is then treated as finished, and any waiting coroutines are woken.
    static int on_close(nghttp2_session *, std::int32_t stream_id, std::uint32_t error_code,
                        void *user) {
        auto &s = self(user);
        if (stream_id != s.stream_id_)
            return 0;
        s.stream_closed_ = true;
        if (error_code != NGHTTP2_NO_ERROR && !s.recv_ended_)
            s.fail(FramingError::h2_reset);
        s.recv_ended_ = true; // closed without an error: what came is all there is
        s.notify_change();
        return 0;
    }

    /// The request body: what `write` queued; deferred while nothing is queued.
    static ssize_t read_body(nghttp2_session *, std::int32_t, std::uint8_t *buffer,
                             std::size_t size, std::uint32_t *flags, nghttp2_data_source *,
                             void *user) {
        auto &s = self(user);
        std::size_t left = s.outbox_.size() - s.outbox_at_;
        // With nothing queued, it returns NGHTTP2_ERR_DEFERRED, which parks the body until
        // nghttp2_session_resume_data is called in write or shutdown_send. Once `send_ended_` is
        // set, an empty queue sets EOF instead, which ends the request body with END_STREAM.
        if (left == 0) {
            if (!s.send_ended_)
                return NGHTTP2_ERR_DEFERRED;
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            return 0;
        }
        // Copies only what fits in the frame nghttp2 offers. The rest stays queued for the next
        // call.
        std::size_t n = std::min(left, size);
        std::memcpy(buffer, s.outbox_.data() + s.outbox_at_, n);
        s.outbox_at_ += n;
        // Resets both to 0 once everything is taken. This lets write tell from `outbox_at_ ==
        // outbox_.size()` that all was handed over.
        if (s.outbox_at_ == s.outbox_.size()) {
            s.outbox_.clear();
            s.outbox_at_ = 0;
        }
        return static_cast<ssize_t>(n);
    }
};

// Creates the client session, announces the settings and submits the PUT request whose body comes
// from read_body. Nothing is sent here; sending is left to flush.
H2Stream::H2Stream(StreamPtr inner, const std::string &authority, const std::string &path)
    : inner_(std::move(inner)), wake_(inner_->executor()) {
    // The timer never expires on its own, so wait_change ends only when notify_change cancels it.
    wake_.expires_at(asio::steady_timer::time_point::max());
    nghttp2_session_callbacks *callbacks = nullptr;
    nghttp2_option *option = nullptr;
    // Either allocation failing is reported as std::bad_alloc.
    if (nghttp2_session_callbacks_new(&callbacks) != 0 || nghttp2_option_new(&option) != 0) {
        nghttp2_session_callbacks_del(callbacks);
        throw std::bad_alloc();
    }
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &H2StreamCallbacks::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks,
                                                              &H2StreamCallbacks::on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &H2StreamCallbacks::on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks,
                                                           &H2StreamCallbacks::on_close);
    // Windows reopen as the caller reads, so a slow reader holds back the server instead of
    // filling our memory.
    nghttp2_option_set_no_auto_window_update(option, 1);
    // The session keeps `this` for every callback, so the object must stay at one address, which
    // the deleted copy operations ensure.
    int rv = nghttp2_session_client_new2(&session_, callbacks, this, option);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_option_del(option);
    // No session exists when rv is nonzero, so nothing needs freeing before the throw.
    if (rv != 0)
        throw std::runtime_error(std::string("h2: ") + nghttp2_strerror(rv));

    // Turns push off and raises each stream's window from the protocol's default of 65535 bytes to
    // kReceiveWindow (4 << 20 = 4194304 bytes).
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kReceiveWindow)}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    // SETTINGS cannot change the connection-level window (stream 0), so it is raised to the same
    // size here.
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kReceiveWindow);

    const nghttp2_nv headers[] = {h2_header(":method", "PUT"), h2_header(":scheme", "https"),
                                  h2_header(":authority", authority), h2_header(":path", path)};
    nghttp2_data_provider body{};
    body.read_callback = &H2StreamCallbacks::read_body;
    // A negative result is an nghttp2 error code, which is why it goes to nghttp2_strerror.
    stream_id_ = nghttp2_submit_request(session_, nullptr, headers, std::size(headers), &body,
                                        nullptr);
    if (stream_id_ < 0) {
        // A constructor that throws does not run the destructor, so the session is freed here.
        nghttp2_session_del(session_);
        throw std::runtime_error(std::string("h2: ") + nghttp2_strerror(stream_id_));
    }
}

H2Stream::~H2Stream() {
    nghttp2_session_del(session_);
}

// The flush sends the preface, the SETTINGS and the request HEADERS. The body is still deferred,
// so this does not wait for the server.
awaitable<StreamPtr> H2Stream::connect(StreamPtr inner, std::string authority,
                                       std::string path) {
    auto stream = std::make_unique<H2Stream>(std::move(inner), authority, path);
    error_code ec;
    co_await stream->flush(ec);
    if (ec)
        throw std::runtime_error("h2: sending the request failed: " + ec.message());
    co_return stream;
}

// Cancelling wakes every coroutine parked in wait_change at once. A cancel with no waiter does
// nothing, so the callers check the state again in their loops.
void H2Stream::notify_change() {
    wake_.cancel();
}

awaitable<void> H2Stream::wait_change() {
    error_code ignored; // cancelled on every change; the expiry never comes
    co_await wake_.async_wait(ec_awaitable(ignored));
}

// Only the first failure is kept, so a later error that follows from it does not hide the cause.
void H2Stream::fail(error_code ec) {
    if (!failure_)
        failure_ = ec;
    notify_change();
}

// Gathers frames into `out_` until they reach kH2SendBatch (65536 bytes), writes them, and repeats
// until the session has nothing left. Frames queued by other coroutines during the write go out in
// the same call. A batch can pass 65536 bytes, because the last chunk is taken whole.
awaitable<void> H2Stream::flush(error_code &ec) {
    ec = {};
    if (sending_)
        co_return; // the sender takes what was queued meanwhile before it stops
    sending_ = true;
    while (!ec) {
        out_.clear();
        while (out_.size() < kH2SendBatch) {
            const std::uint8_t *data = nullptr;
            // The returned pointer is valid only until the next session call, so the bytes are
            // copied into `out_` at once.
            ssize_t n = nghttp2_session_mem_send(session_, &data);
            if (n < 0) {
                fail(FramingError::h2_protocol);
                ec = failure_;
                break;
            }
            if (n == 0)
                break;
            out_.insert(out_.end(), data, data + n);
        }
        if (out_.empty() || ec)
            break;
        co_await inner_->write(asio::buffer(out_), ec);
        if (ec)
            fail(ec);
    }
    // Clearing the flag and notifying lets writers waiting for the sender, or for the window, try
    // again.
    sending_ = false;
    notify_change();
}

awaitable<void> H2Stream::pump_in() {
    // The flag stays set across the await, so other coroutines wait instead of reading the socket
    // at the same time.
    reading_ = true;
    in_.resize(kH2ReadChunk);
    error_code ec;
    std::size_t n = co_await inner_->read_some(asio::buffer(in_), ec);
    reading_ = false;
    // A read that fills all 65536 bytes of `in_` suggests more data is waiting. read_some uses
    // this to decide whether to keep reading.
    last_read_full_ = !ec && n == in_.size();
    if (ec) {
        // An error after the response ended, such as eof when the server closes, is not a failure,
        // because the data is already complete.
        if (!recv_ended_)
            fail(ec);
        notify_change();
        co_return;
    }
    // Runs the callbacks above synchronously; they fill `inbox_` and set the end and failure
    // flags.
    if (nghttp2_session_mem_recv(session_, in_.data(), n) < 0)
        fail(FramingError::h2_protocol);
    // Acknowledgements (SETTINGS, PING) and window updates go out now.
    co_await flush(ec);
    notify_change();
}

// Fills the caller's buffer from `inbox_` and reads the connection when it runs empty, but returns
// at the first pause instead of insisting on a full buffer. For example, with 10 bytes waiting and
// a 16 KiB buffer, it returns 10 unless the last read filled `in_`. Copied bytes are reported as
// consumed, which reopens the windows.
awaitable<std::size_t> H2Stream::read_some(asio::mutable_buffer buffer, error_code &ec) {
    ec = {};
    auto *out = static_cast<char *>(buffer.data());
    std::size_t total = 0;
    while (total < buffer.size()) {
        if (inbox_at_ < inbox_.size()) {
            std::size_t n = std::min(buffer.size() - total, inbox_.size() - inbox_at_);
            std::memcpy(out + total, inbox_.data() + inbox_at_, n);
            inbox_at_ += n;
            total += n;
            if (inbox_at_ == inbox_.size()) {
                inbox_.clear();
                inbox_at_ = 0;
            }
            continue;
        }
        // Go on reading only while the connection had more than one read's worth waiting.
        if (total > 0 && (!last_read_full_ || reading_ || failure_ || recv_ended_))
            break;
        // Bytes already copied are returned before any error. Only an empty result reports
        // `failure_` or eof.
        if (failure_) {
            ec = failure_;
            co_return 0;
        }
        if (recv_ended_) {
            ec = asio::error::eof;
            co_return 0;
        }
        // Only one coroutine reads the connection. The others wait for it and then take their
        // bytes from `inbox_`.
        if (reading_)
            co_await wait_change();
        else
            co_await pump_in();
    }
    if (total > 0) {
        // Automatic window updates are off, so this is what lets the server send more. Without it
        // the stream would stall once 4 MiB were unread.
        nghttp2_session_consume(session_, stream_id_, total);
        if (nghttp2_session_want_write(session_) && !sending_) {
            error_code ignored; // a failure shows on the next call
            co_await flush(ignored);
        }
    }
    co_return total;
}

// Queues the bytes, resumes the deferred body and sends until the session has taken all of them.
// When the server's window is exhausted, read_body is not called, so the loop reads the connection
// for WINDOW_UPDATE frames. Response bytes that arrive meanwhile wait in `inbox_` for read_some.
awaitable<void> H2Stream::write(asio::const_buffer buffer, error_code &ec) {
    ec = {};
    if (failure_) {
        ec = failure_;
        co_return;
    }
    // Once the request body has ended or the stream is closed, no more body bytes can go out.
    if (stream_closed_ || send_ended_) {
        ec = asio::error::broken_pipe;
        co_return;
    }
    outbox_.append(static_cast<const char *>(buffer.data()), buffer.size());
    nghttp2_session_resume_data(session_, stream_id_);
    while (true) {
        if (!sending_) {
            co_await flush(ec);
            if (ec)
                co_return;
        }
        if (outbox_at_ == outbox_.size())
            co_return; // all handed to the session and sent
        if (failure_) {
            ec = failure_;
            co_return;
        }
        if (stream_closed_) {
            ec = asio::error::broken_pipe;
            co_return;
        }
        // The server's window is shut: its WINDOW_UPDATE comes with what we read.
        if (sending_ || reading_)
            co_await wait_change();
        else
            co_await pump_in();
    }
}

// Only marks the end. The EOF reaches the server when read_body is next called during a flush.
void H2Stream::shutdown_send() {
    if (send_ended_ || stream_closed_)
        return;
    send_ended_ = true;
    nghttp2_session_resume_data(session_, stream_id_);
}

// Flushes at once, so the END_STREAM does not wait for the next read or write.
awaitable<void> H2Stream::async_shutdown_send() {
    shutdown_send();
    error_code ignored; // best effort: a failure shows on the next read
    co_await flush(ignored);
}

// Marks the stream aborted unless it already failed, so later calls fail at once. It then closes
// the connection and wakes the waiters so they see the failure.
void H2Stream::close() {
    if (!failure_)
        failure_ = asio::error::operation_aborted;
    inner_->close();
    notify_change();
}

} // namespace core
