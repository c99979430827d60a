#pragma once
#include <string>

#include "transport/stream.h"

namespace core {

/// simple-obfs' http mode, client side: the first write goes out as the body of a WebSocket
/// upgrade request, and the head of the server's "101 Switching Protocols" answer is dropped
/// from what is read. After that both directions carry the bytes as they are.
class ObfsHttpStream final : public Stream {
public:
    /// `host` is sent as the Host header, with ":port" when the server's port is not 80.
    ObfsHttpStream(StreamPtr inner, std::string host)
        : inner_(std::move(inner)), host_(std::move(host)) {}

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override;
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override;
    awaitable<void> wait_readable(error_code &ec) override;
    void shutdown_send() override { inner_->shutdown_send(); }
    void close() override { inner_->close(); }
    asio::any_io_executor executor() override { return inner_->executor(); }

    /// The request head that carries a first write of `body_size` bytes.
    static std::string request_head(const std::string &host, std::size_t body_size);

private:
    /// Reads up to the end of the answer's head; what follows it is kept in `rest_`.
    awaitable<void> read_head(error_code &ec);

    StreamPtr inner_;
    std::string host_;
    bool request_sent_ = false;
    bool head_read_ = false;
    std::string rest_;
    std::size_t rest_offset_ = 0;
};

} // namespace core
