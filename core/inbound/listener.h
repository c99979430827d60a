#pragma once
#include <memory>
#include <vector>

#include "inbound/inbound_context.h"

namespace core {

/// A listening port: mixed (HTTP and SOCKS4/4a/5 by the first byte), HTTP only or SOCKS only.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    enum class Kind { Mixed, Http, Socks };

    /// Binds at once, one socket per context; throws std::runtime_error ("port in use" and
    /// the like). Several contexts (one thread each) share the port in a group that hands
    /// each connection to the socket of the CPU it arrives on; a connection runs on the
    /// context of the socket that took it.
    static std::shared_ptr<Listener> open(const std::vector<asio::io_context *> &contexts,
                                          InboundContext &ctx, Kind kind,
                                          const tcp::endpoint &endpoint);
    void start();
    void stop();
    std::uint16_t port() const { return port_; }
    Kind kind() const { return kind_; }

    /// Loopback unless LAN access is allowed; then the bind address ("*" = all).
    static asio::ip::address bind_address(bool allow_lan, const std::string &bind);

private:
    /// One listening socket and the context its connections run on.
    struct Socket {
        Socket(asio::io_context &io, bool one_thread);
        /// Where a connection's handlers run: a strand of its own when several threads run
        /// the context (a strand costs every completion an extra trip through the scheduler).
        asio::any_io_executor connection_executor();
        void close();

        asio::io_context &io;
        bool one_thread;
        asio::any_io_executor executor;
        tcp::acceptor acceptor;
    };

    Listener(InboundContext &ctx, Kind kind);
    awaitable<void> accept_loop(Socket &s);
    awaitable<void> session(tcp::socket socket, tcp::endpoint remote);

    InboundContext &ctx_;
    Kind kind_;
    std::vector<std::unique_ptr<Socket>> sockets_;
    std::uint16_t port_ = 0;
    bool started_ = false;
};

} // namespace core
