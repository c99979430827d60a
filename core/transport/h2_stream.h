#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "transport/stream.h"

struct nghttp2_session;

namespace core {

/// A byte stream carried by one HTTP/2 request, as v2ray's "h2" transport does: the request
/// body takes the client's bytes, the response body brings the server's. One connection per
/// stream. Flow control windows are large for bulk traffic and are reopened as the caller
/// reads; PING and SETTINGS are answered with the next bytes sent. A reset stream, a GOAWAY
/// that drops it or an answer other than 200 reads as a FramingError.
class H2Stream final : public Stream {
public:
    /// Sends the connection preface and the request headers (`PUT path` on `authority`) and
    /// returns without waiting for the answer, so the first bytes written go out at once.
    /// Throws std::runtime_error when the preface cannot be sent.
    static awaitable<StreamPtr> connect(StreamPtr inner, std::string authority,
                                        std::string path);

    H2Stream(StreamPtr inner, const std::string &authority, const std::string &path);
    ~H2Stream() override;
    H2Stream(const H2Stream &) = delete;
    H2Stream &operator=(const H2Stream &) = delete;

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override;
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override;
    // wait_readable stays the default (returns at once): a write may read the connection for
    // window updates and buffer response bytes, which a wait on the socket would not see.
    /// Ends the request body with the next bytes sent.
    void shutdown_send() override;
    awaitable<void> async_shutdown_send() override;
    void close() override;
    asio::any_io_executor executor() override { return inner_->executor(); }

    /// Receive windows offered to the server (per stream and for the connection).
    static constexpr std::int32_t kReceiveWindow = 4 << 20;

private:
    /// Sends what the session has queued (frames, request body). Only one caller sends at a
    /// time; the others wait for a change.
    awaitable<void> flush(error_code &ec);
    /// Reads once from the connection and hands the bytes to the session; a failure is kept
    /// in `failure_`.
    awaitable<void> pump_in();
    /// Waits until another coroutine made progress (read, sent, failed).
    awaitable<void> wait_change();
    void notify_change();
    void fail(error_code ec);

    friend struct H2StreamCallbacks;

    StreamPtr inner_;
    nghttp2_session *session_ = nullptr;
    std::int32_t stream_id_ = -1;
    asio::steady_timer wake_;
    std::vector<std::uint8_t> in_;  ///< bytes read from the connection
    std::vector<std::uint8_t> out_; ///< frames collected for one write
    std::string inbox_;             ///< response body bytes not yet read
    std::size_t inbox_at_ = 0;
    std::string outbox_; ///< request body bytes not yet taken by the session
    std::size_t outbox_at_ = 0;
    bool reading_ = false;     ///< a coroutine is reading from the connection
    bool last_read_full_ = false; ///< the last read filled `in_`: more is likely waiting
    bool sending_ = false;     ///< a coroutine is writing to the connection
    bool send_ended_ = false;  ///< the request body is finished
    bool recv_ended_ = false;  ///< the response body is finished
    bool stream_closed_ = false;
    error_code failure_; ///< sticky: the stream or the connection failed
};

} // namespace core
