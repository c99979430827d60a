#pragma once
#include <memory>

#include "inbound/inbound_context.h"

namespace core {

/// A listening port: mixed (HTTP and SOCKS4/4a/5 by the first byte), HTTP only or SOCKS only.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    enum class Kind { Mixed, Http, Socks };

    /// Binds at once; throws std::runtime_error ("port in use" and the like).
    static std::shared_ptr<Listener> open(asio::io_context &io, InboundContext &ctx, Kind kind,
                                          const tcp::endpoint &endpoint);
    void start();
    void stop();
    std::uint16_t port() const { return port_; }
    Kind kind() const { return kind_; }

    /// Loopback unless LAN access is allowed; then the bind address ("*" = all).
    static asio::ip::address bind_address(bool allow_lan, const std::string &bind);

private:
    Listener(asio::io_context &io, InboundContext &ctx, Kind kind);
    /// Where a connection's handlers run: a strand of its own when several threads run I/O.
    asio::any_io_executor connection_executor();
    awaitable<void> accept_loop();
    awaitable<void> session(tcp::socket socket, tcp::endpoint remote);

    asio::io_context &io_;
    InboundContext &ctx_;
    Kind kind_;
    asio::strand<asio::io_context::executor_type> strand_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
};

} // namespace core
