#include "inbound/listener.h"

#include "inbound/http_inbound.h"
#include "inbound/socks_inbound.h"
#include "transport/deadline.h"

namespace core {

Listener::Listener(asio::io_context &io, InboundContext &ctx, Kind kind)
    : io_(io), ctx_(ctx), kind_(kind), strand_(asio::make_strand(io)), acceptor_(strand_) {}

asio::ip::address Listener::bind_address(bool allow_lan, const std::string &bind) {
    if (!allow_lan)
        return asio::ip::make_address("127.0.0.1");
    error_code ec;
    auto a = asio::ip::make_address(bind, ec);
    return ec ? asio::ip::make_address("0.0.0.0") : a;
}

std::shared_ptr<Listener> Listener::open(asio::io_context &io, InboundContext &ctx, Kind kind,
                                         const tcp::endpoint &endpoint) {
    std::shared_ptr<Listener> l(new Listener(io, ctx, kind));
    error_code ec;
    l->acceptor_.open(endpoint.protocol(), ec);
    if (!ec)
        l->acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        l->acceptor_.bind(endpoint, ec);
    if (!ec)
        l->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error(
            "cannot listen on " + endpoint.address().to_string() + ":" +
            std::to_string(endpoint.port()) + ": " +
            (ec == asio::error::address_in_use ? "port in use" : ec.message()));
    l->port_ = l->acceptor_.local_endpoint().port();
    return l;
}

asio::any_io_executor Listener::connection_executor() {
    if (ctx_.single_io_thread)
        return io_.get_executor();
    return asio::make_strand(io_);
}

void Listener::start() {
    asio::co_spawn(strand_, accept_loop(), [self = shared_from_this()](std::exception_ptr e) {
        if (!e)
            return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &ex) {
            self->ctx_.tunnel.log().error(std::string("listener stopped: ") + ex.what());
        }
    });
}

void Listener::stop() {
    // Closed right away (not posted) so the port can be bound again at once; the reactor
    // serialises this with the pending accept, which then ends with operation_aborted.
    error_code ignored;
    acceptor_.close(ignored);
}

awaitable<void> Listener::accept_loop() {
    auto self = shared_from_this();
    while (acceptor_.is_open()) {
        error_code ec;
        tcp::endpoint peer; // from accept itself, which spares a getpeername per connection
        tcp::socket socket =
            co_await acceptor_.async_accept(connection_executor(), peer, ec_awaitable(ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open())
                co_return;
            // Out of descriptors and the like: wait a moment instead of spinning.
            asio::steady_timer t(strand_, std::chrono::milliseconds(100));
            co_await t.async_wait(ec_awaitable(ec));
            continue;
        }
        auto ex = socket.get_executor();
        asio::co_spawn(ex, session(std::move(socket), peer), [self](std::exception_ptr e) {
            if (!e)
                return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &ex) {
                self->ctx_.tunnel.log().warn(std::string("connection ended: ") + ex.what());
            }
        });
    }
}

awaitable<void> Listener::session(tcp::socket socket, tcp::endpoint remote) {
    auto self = shared_from_this();
    error_code ec;
    Metadata md;
    md.source_ip = remote.address();
    if (md.source_ip.is_v6() && md.source_ip.to_v6().is_v4_mapped())
        md.source_ip = asio::ip::make_address_v4(asio::ip::v4_mapped, md.source_ip.to_v6());
    md.source_port = remote.port();
    socket.set_option(tcp::no_delay(true), ec);
    TcpStream client(std::move(socket));

    // One deadline for the whole handshake: the first bytes, then the SOCKS exchange.
    Deadline deadline(client.executor(), ctx_.handshake_timeout, [&client] { client.close(); });
    HandshakeReader reader(client);
    co_await reader.fill(ec);
    if (ec)
        co_return;
    bool socks = reader.peek() == 4 || reader.peek() == 5;
    if (socks && kind_ != Kind::Http) {
        co_await SocksInbound::serve(ctx_, client, reader, deadline, md);
    } else if (!socks && kind_ != Kind::Socks) {
        deadline.cancel(); // the HTTP side keeps a deadline per request
        co_await HttpInbound::serve(ctx_, client, reader.leftover(), md);
    }
    client.close();
}

} // namespace core
