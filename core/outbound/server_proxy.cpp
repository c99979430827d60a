#include "outbound/server_proxy.h"

#include "transport/deadline.h"
#include "transport/tcp_stream.h"

namespace core {

awaitable<StreamPtr> ServerProxy::dial(const Metadata &md, const DialContext &ctx,
                                       std::vector<std::string> &chain) {
    StreamPtr stream;
    try {
        auto socket =
            co_await connect_tcp(ctx.resolver, options_.server, options_.port, ctx.connect_timeout);
        stream = std::make_unique<TcpStream>(std::move(socket));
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

awaitable<StreamPtr> ServerProxy::handshake(StreamPtr stream, const Metadata &md) {
    if (options_.tls) {
        TlsOptions tls{options_.sni.empty() ? options_.server : options_.sni,
                       options_.skip_cert_verify};
        stream = co_await TlsStream::connect(std::move(stream), tls);
    }
    co_return co_await protocol_handshake(std::move(stream), md);
}

} // namespace core
