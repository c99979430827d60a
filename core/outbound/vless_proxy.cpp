#include "outbound/vless_proxy.h"

#include "outbound/unsupported_proxy.h"
#include "outbound/vless_stream.h"

namespace core {

awaitable<StreamPtr> VlessProxy::handshake(StreamPtr stream, const Metadata &md) {
    stream = co_await open_transport(std::move(stream), transport_);
    co_return co_await protocol_handshake(std::move(stream), md);
}

awaitable<StreamPtr> VlessProxy::protocol_handshake(StreamPtr stream, const Metadata &md) {
    // Named, not a temporary: g++ 12 mishandles temporaries bound to coroutine parameters.
    const SocksAddress target{md.target(), md.destination_port};
    const auto command = md.network == Network::Udp ? VlessCommand::udp : VlessCommand::tcp;
    const auto request = vless_request_header(id_, command, target);
    error_code ec;
    co_await stream->write(asio::buffer(request), ec);
    if (ec)
        throw DialError(name() + ": sending the request failed: " + ec.message());
    co_return std::make_unique<VlessStream>(std::move(stream));
}

awaitable<PacketConnPtr> VlessProxy::dial_udp(const Metadata &md, const DialContext &ctx,
                                              std::vector<std::string> &chain) {
    if (!udp_)
        throw DialError(name() + ": UDP is off for this node (udp: true turns it on)");
    Metadata udp_md = md;
    udp_md.network = Network::Udp;
    auto session = co_await dial(udp_md, ctx, chain);
    co_return std::make_unique<VlessPacketConn>(
        std::move(session), SocksAddress{udp_md.target(), udp_md.destination_port});
}

ProxyPtr make_vless_proxy(const EntryFields &c) {
    auto unsupported = [&](const std::string &reason) {
        return std::make_shared<UnsupportedProxy>(c.name, "Vless", reason);
    };
    auto server = server_options(c);
    server.tls = false; // the transport options say how TLS is used
    if (auto flow = entry_text(c, "flow"); !flow.empty())
        return unsupported("flow " + flow + " is not supported");
    if (c.node["reality-opts"])
        return unsupported("REALITY is not supported");
    auto id = parse_vless_uuid(entry_text(c, "uuid"));
    if (!id)
        return unsupported("uuid '" + entry_text(c, "uuid") + "' is not a UUID");
    std::string problem;
    auto transport = read_transport_options(c, server, false, problem);
    if (!transport)
        return unsupported(problem);
    return std::make_shared<VlessProxy>(c.name, std::move(server), std::move(*transport), *id,
                                        entry_flag(c, "udp"));
}

} // namespace core
