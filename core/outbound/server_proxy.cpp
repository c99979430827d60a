#include "outbound/server_proxy.h"

#include "transport/deadline.h"
#include "transport/tcp_stream.h"

namespace core {

namespace {
/// More dialer-proxy hops than anyone chains on purpose: the chain leads back to itself.
constexpr int kMostDialerHops = 8;
} // namespace

awaitable<StreamPtr> ServerProxy::connect(const DialContext &ctx) {
    if (options_.dialer_proxy.empty()) {
        auto socket = co_await connect_tcp(ctx.resolver.servers(), options_.server,
                                           options_.port, ctx.connect_timeout);
        co_return std::make_unique<TcpStream>(std::move(socket));
    }
    auto via = ctx.proxies ? ctx.proxies->find(options_.dialer_proxy) : nullptr;
    if (!via)
        throw DialError(name() + ": dialer-proxy '" + options_.dialer_proxy +
                        "' is not a proxy or group of this config");
    if (ctx.dialer_hops >= kMostDialerHops)
        throw DialError(name() + ": dialer-proxy '" + options_.dialer_proxy +
                        "' leads back through the same proxies");
    Metadata md = Metadata::inner(options_.server, options_.port);
    DialContext inner = ctx;
    ++inner.dialer_hops;
    std::vector<std::string> via_chain; // the connection's chain names this node's route only
    co_return co_await via->dial(md, inner, via_chain);
}

awaitable<StreamPtr> ServerProxy::dial(const Metadata &md, const DialContext &ctx,
                                       std::vector<std::string> &chain) {
    StreamPtr stream;
    try {
        stream = co_await connect(ctx);
    } catch (const DialError &) {
        throw;
    } catch (const std::runtime_error &e) {
        throw DialError(name() + ": " + e.what());
    }
    // The handshake gets the same bound as the connect: a silent server must not hang a dial.
    Stream *raw = stream.get();
    Deadline deadline(raw->executor(), ctx.connect_timeout, [raw] { raw->close(); });
    try {
        auto out = co_await handshake(std::move(stream), md);
        if (deadline.expired())
            throw DialError(name() + ": handshake timed out");
        chain.push_back(name());
        co_return out;
    } catch (const DialError &) {
        if (deadline.expired())
            throw DialError(name() + ": handshake timed out");
        throw;
    } catch (const std::runtime_error &e) {
        throw DialError(name() + ": " + e.what());
    }
}

void ServerProxy::require_udp(bool configured) const {
    if (!configured)
        throw DialError(name() + ": UDP is off for this node (udp: true turns it on)");
    if (!options_.dialer_proxy.empty())
        throw DialError(name() + ": UDP does not go through dialer-proxy '" +
                        options_.dialer_proxy + "'");
}

awaitable<StreamPtr> ServerProxy::handshake(StreamPtr stream, const Metadata &md) {
    if (options_.tls) {
        TlsOptions tls{options_.sni.empty() ? options_.server : options_.sni,
                       options_.skip_cert_verify};
        stream = co_await TlsStream::connect(std::move(stream), tls);
    }
    co_return co_await protocol_handshake(std::move(stream), md);
}

} // namespace core
