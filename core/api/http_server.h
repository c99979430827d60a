#pragma once
#include <memory>

#include "api/http_types.h"
#include "common/logger.h"

namespace core {

/// A small HTTP/1.1 and WebSocket server on Beast: keep-alive, bounded request sizes,
/// deadlines, and streaming answers for handlers that return a producer.
class HttpServer : public std::enable_shared_from_this<HttpServer> {
public:
    /// Binds at once; throws std::runtime_error ("port in use" and the like).
    static std::shared_ptr<HttpServer> open(asio::io_context &io, const tcp::endpoint &endpoint,
                                            HttpHandler handler, Logger &log);
    ~HttpServer();
    void start();
    void stop();
    std::uint16_t port() const { return port_; }

private:
    struct Impl;
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

} // namespace core
