#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transport/stream.h"

namespace core {

/// What the opening handshake of a WebSocket client asks for.
struct WebSocketOptions {
    std::string host; ///< the Host header, unless `headers` has one
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    /// Early data: up to this many of the first bytes written go with the handshake, base64url
    /// without padding, in the header `early_data_header` (appended to the path when that is
    /// empty). 0: none, the handshake goes out at once.
    std::size_t max_early_data = 0;
    std::string early_data_header;
};

/// A WebSocket client (RFC 6455) carrying a byte stream in binary messages. Each write is one
/// masked frame; frames read are unwrapped in the caller's buffer, without a copy. A ping is
/// answered with the next write; the server's close frame reads as the end of the stream.
class WebSocketStream final : public Stream {
public:
    /// Sends the opening handshake and waits for the server's "101"; throws
    /// std::runtime_error with the reason when the server does not switch. With early data
    /// the handshake waits for the first write instead (reads wait for it too), and a server
    /// that does not switch then fails that write with FramingError::websocket_refused.
    static awaitable<StreamPtr> connect(StreamPtr inner, const WebSocketOptions &options);

    /// The handshake request for `key` (the Sec-WebSocket-Key), as sent, carrying `early`.
    static std::string request(const WebSocketOptions &options, const std::string &key,
                               std::string_view early = {});
    /// The Sec-WebSocket-Accept a server must answer `key` with.
    static std::string accept_for(const std::string &key);

    WebSocketStream(StreamPtr inner, std::string leftover);
    /// A stream whose handshake goes out with the first write (early data).
    WebSocketStream(StreamPtr inner, const WebSocketOptions &options);
    ~WebSocketStream() override;

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override;
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override;
    awaitable<void> wait_readable(error_code &ec) override;
    /// A WebSocket has no half-close; the protocol on top says when it is done.
    void shutdown_send() override {}
    void close() override;
    asio::any_io_executor executor() override { return inner_->executor(); }

private:
    struct PendingHandshake;
    /// Sends the handshake with `early` and reads the answer; wakes readers waiting for it.
    awaitable<void> open_with(std::string_view early, error_code &ec);
    /// Waits until a handshake left for the first write is done; its failure in `ec`.
    awaitable<void> wait_open(error_code &ec);

    /// Drops the framing from `size` bytes in `data`, moving message bytes to its front;
    /// returns how many there are.
    std::size_t unwrap(std::uint8_t *data, std::size_t size, error_code &ec);
    /// Takes a header whose bytes are all in `header_`.
    void begin_frame(error_code &ec);
    void end_frame();

    StreamPtr inner_;
    std::unique_ptr<PendingHandshake> pending_; ///< early data: the handshake still to send
    std::string leftover_; ///< bytes read with the handshake's answer
    std::vector<std::uint8_t> out_;
    std::string pong_; ///< payload of a ping still to answer
    bool pong_due_ = false;
    bool closed_ = false; ///< the server sent its close frame
    // Reading: the frame header being collected, then the frame's body.
    std::array<std::uint8_t, 14> header_{};
    std::size_t header_size_ = 0;
    std::size_t header_needed_ = 2;
    std::uint64_t body_left_ = 0;
    bool in_body_ = false;
    std::uint8_t opcode_ = 0;
    bool masked_ = false;
    std::array<std::uint8_t, 4> mask_{};
    std::size_t mask_at_ = 0;
    std::string control_; ///< the body of a control frame, kept until it is whole
};

} // namespace core
