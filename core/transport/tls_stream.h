#pragma once
#include <string>
#include <vector>

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "transport/stream.h"

namespace core {

/// Lets asio::ssl::stream run on top of any Stream (a TCP socket or a proxy tunnel).
class StreamAdapter {
public:
    using executor_type = asio::any_io_executor;
    using lowest_layer_type = StreamAdapter;

    explicit StreamAdapter(StreamPtr inner) : inner_(std::move(inner)) {}
    executor_type get_executor() { return inner_->executor(); }
    lowest_layer_type &lowest_layer() { return *this; }
    Stream &inner() { return *inner_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers &buffers, Token &&token) {
        asio::mutable_buffer b = *asio::buffer_sequence_begin(buffers);
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this, b](auto handler) {
                asio::co_spawn(
                    inner_->executor(),
                    [this, b]() -> awaitable<std::pair<error_code, std::size_t>> {
                        error_code ec;
                        std::size_t n = co_await inner_->read_some(b, ec);
                        co_return std::pair{ec, n};
                    },
                    [h = std::move(handler)](std::exception_ptr e,
                                             std::pair<error_code, std::size_t> r) mutable {
                        if (e)
                            r.first = asio::error::connection_aborted;
                        std::move(h)(r.first, r.second);
                    });
            },
            token);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers &buffers, Token &&token) {
        asio::const_buffer b = *asio::buffer_sequence_begin(buffers);
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this, b](auto handler) {
                asio::co_spawn(
                    inner_->executor(),
                    [this, b]() -> awaitable<std::pair<error_code, std::size_t>> {
                        error_code ec;
                        co_await inner_->write(b, ec);
                        co_return std::pair{ec, ec ? std::size_t(0) : b.size()};
                    },
                    [h = std::move(handler)](std::exception_ptr e,
                                             std::pair<error_code, std::size_t> r) mutable {
                        if (e)
                            r.first = asio::error::connection_aborted;
                        std::move(h)(r.first, r.second);
                    });
            },
            token);
    }

private:
    StreamPtr inner_;
};

/// Options of a TLS client session.
struct TlsOptions {
    std::string server_name;
    bool skip_cert_verify = false;
    /// Protocols offered by ALPN, most wanted first; empty: no ALPN extension.
    std::vector<std::string> alpn;
};

/// TLS client session over another Stream.
class TlsStream final : public Stream {
public:
    /// Performs the handshake; throws std::runtime_error with the reason on failure.
    static awaitable<StreamPtr> connect(StreamPtr inner, const TlsOptions &options);

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override;
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override;
    void shutdown_send() override;
    void close() override;
    asio::any_io_executor executor() override { return stream_.next_layer().get_executor(); }

private:
    TlsStream(StreamPtr inner, asio::ssl::context &ctx) : stream_(std::move(inner), ctx) {}
    asio::ssl::stream<StreamAdapter> stream_;
};

} // namespace core
