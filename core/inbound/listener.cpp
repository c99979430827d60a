#include "inbound/listener.h"

#include <linux/filter.h>
#include <sys/socket.h>

#include <cerrno>
#include <future>
#include <iterator>

#include <boost/asio/strand.hpp>

#include "common/task_join.h"
#include "inbound/http_inbound.h"
#include "inbound/socks_inbound.h"
#include "transport/deadline.h"

namespace core {

Listener::Listener(InboundContext &ctx, Kind kind) : ctx_(ctx), kind_(kind) {}

asio::ip::address Listener::bind_address(bool allow_lan, const std::string &bind) {
    if (!allow_lan)
        return asio::ip::make_address("127.0.0.1");
    error_code ec;
    auto a = asio::ip::make_address(bind, ec);
    return ec ? asio::ip::make_address("0.0.0.0") : a;
}

namespace {
[[noreturn]] void cannot_listen(const tcp::endpoint &endpoint, const error_code &ec) {
    throw std::runtime_error("cannot listen on " + endpoint.address().to_string() + ":" +
                             std::to_string(endpoint.port()) + ": " +
                             (ec == asio::error::address_in_use ? "port in use" : ec.message()));
}

/// A group's sockets all allow sharing the port, so a port held by another program that
/// also allows sharing would be joined instead of reported: try it alone first.
void check_port_free(const tcp::endpoint &endpoint) {
    if (endpoint.port() == 0)
        return;
    asio::io_context io;
    tcp::acceptor probe(io);
    error_code ec;
    probe.open(endpoint.protocol(), ec);
    if (!ec)
        probe.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        probe.bind(endpoint, ec);
    if (ec)
        cannot_listen(endpoint, ec);
}

/// Hands each connection to the group's socket of the CPU it arrives on (index = CPU modulo
/// the group's size; the sockets are added in lane order). False when the kernel refuses.
bool pick_socket_by_cpu(tcp::acceptor &acceptor, std::size_t group_size) {
    sock_filter code[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_CPU)},
        {BPF_ALU | BPF_MOD | BPF_K, 0, 0, static_cast<std::uint32_t>(group_size)},
        {BPF_RET | BPF_A, 0, 0, 0},
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program,
                      sizeof program) == 0;
}
} // namespace

std::shared_ptr<Listener> Listener::open(const std::vector<asio::io_context *> &contexts,
                                         InboundContext &ctx, Kind kind,
                                         const tcp::endpoint &endpoint) {
    std::shared_ptr<Listener> l(new Listener(ctx, kind));
    const bool group = contexts.size() > 1;
    if (group)
        check_port_free(endpoint);
    tcp::endpoint where = endpoint;
    for (auto *io : contexts) {
        // Lanes run one thread each; the shared context may run several.
        bool one_thread = group || ctx.single_io_thread;
        auto &s = l->sockets_.emplace_back(std::make_unique<Socket>(*io, one_thread));
        error_code ec;
        s->acceptor.open(where.protocol(), ec);
        if (!ec)
            s->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec && group) {
            int on = 1;
            if (setsockopt(s->acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on))
                ec = last_system_error();
        }
        if (!ec) // accepted sockets inherit it: Nagle off without a call per connection
            s->acceptor.set_option(tcp::no_delay(true), ec);
        if (!ec)
            s->acceptor.bind(where, ec);
        if (!ec)
            s->acceptor.listen(asio::socket_base::max_listen_connections, ec);
        // Without the filter (a kernel or sandbox that refuses it) the group spreads
        // connections by address instead: slower to set up, still served.
        if (!ec && group && s.get() == l->sockets_.front().get())
            (void)pick_socket_by_cpu(s->acceptor, contexts.size());
        if (ec) {
            l->stop();
            cannot_listen(where, ec);
        }
        // Port 0 asks for any free port: the rest of the group joins the one chosen.
        where.port(s->acceptor.local_endpoint().port());
    }
    l->port_ = where.port();
    return l;
}

Listener::Socket::Socket(asio::io_context &io, bool one_thread)
    : io(io), one_thread(one_thread),
      executor(one_thread ? asio::any_io_executor(io.get_executor())
                          : asio::any_io_executor(asio::make_strand(io))),
      acceptor(executor) {}

asio::any_io_executor Listener::Socket::connection_executor() {
    if (one_thread)
        return io.get_executor();
    return asio::make_strand(io);
}

void Listener::start() {
    started_ = true;
    for (auto &s : sockets_)
        asio::co_spawn(s->executor, accept_loop(*s),
                       [self = shared_from_this(),
                        report = LogFailure(ctx_.tunnel.log(), "listener stopped: ")](
                           std::exception_ptr e) { report(e); });
}

void Listener::stop() {
    // A lane's socket is closed on the lane's thread, where its accept loop touches it, and
    // waited for, so the port can be bound again as soon as this returns. The shared I/O
    // context's socket is closed here, as are sockets before start(), from their own thread,
    // or when their context no longer runs: that context also runs handlers that wait for
    // the service's lock, which the caller may hold.
    for (auto &s : sockets_) {
        Socket *socket = s.get();
        if (!started_ || sockets_.size() < 2 || socket->io.stopped() ||
            socket->io.get_executor().running_in_this_thread()) {
            socket->close();
            continue;
        }
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        asio::post(socket->executor, [self = shared_from_this(), socket, closed] {
            socket->close();
            closed->set_value();
        });
        if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
            socket->close(); // its context stopped meanwhile
    }
}

void Listener::Socket::close() {
    error_code ignored;
    acceptor.close(ignored);
}

awaitable<void> Listener::accept_loop(Socket &s) {
    auto self = shared_from_this();
    while (s.acceptor.is_open()) {
        error_code ec;
        tcp::endpoint peer; // from accept itself, which spares a getpeername per connection
        tcp::socket socket =
            co_await s.acceptor.async_accept(s.connection_executor(), peer, ec_awaitable(ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || !s.acceptor.is_open())
                co_return;
            // Out of descriptors and the like: wait a moment instead of spinning.
            asio::steady_timer t(s.executor, std::chrono::milliseconds(100));
            co_await t.async_wait(ec_awaitable(ec));
            continue;
        }
        if (!ctx_.connections.try_take()) {
            if (ctx_.connections.refusal_worth_logging())
                ctx_.tunnel.log().warn("connection limit of " +
                                       std::to_string(ctx_.connections.limit()) +
                                       " reached: new connections are closed until some end");
            socket.close(ec);
            continue;
        }
        auto ex = socket.get_executor();
        asio::co_spawn(
            ex, session(std::move(socket), peer),
            [self, report = LogFailure(ctx_.tunnel.log(), "connection ended: ", LogLevel::Warning)](
                std::exception_ptr e) {
                self->ctx_.connections.give_back();
                report(e);
            });
        // Let the new session read its handshake before this loop asks for the next client.
        co_await asio::post(s.executor, use_awaitable);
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
    md.inbound_port = port_;
    TcpStream client(std::move(socket));

    // One deadline for the whole handshake: the first bytes, then the SOCKS exchange.
    Deadline deadline(client.executor(), ctx_.handshake_timeout, [&client] { client.close(); });
    HandshakeReader reader(client);
    co_await reader.fill(ec);
    if (ec)
        co_return;
    bool socks = reader.peek() == 4 || reader.peek() == 5;
    if (socks && kind_ != Kind::Http) {
        auto connected = co_await SocksInbound::serve(ctx_, client, reader, deadline, md);
        if (connected)
            co_await ctx_.tunnel.relay(client, std::move(connected->dialed), connected->md,
                                       reader.leftover());
    } else if (!socks && kind_ != Kind::Socks) {
        deadline.cancel(); // the HTTP side keeps a deadline per request
        co_await HttpInbound::serve(ctx_, client, reader.leftover(), md);
    }
    client.close();
}

} // namespace core
