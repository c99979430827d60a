#include "outbound/trojan_proxy.h"

#include "outbound/trojan_codec.h"
#include "outbound/trojan_packet_conn.h"
#include "outbound/unsupported_proxy.h"

namespace core {

TrojanProxy::TrojanProxy(std::string name, ServerOptions options, TransportOptions transport,
                         bool udp)
    : ServerProxy(std::move(name), std::move(options)), transport_(std::move(transport)),
      password_hash_(trojan_password_hash(this->options().password)), udp_(udp) {}

awaitable<StreamPtr> TrojanProxy::handshake(StreamPtr stream, const Metadata &md) {
    stream = co_await open_transport(std::move(stream), transport_);
    co_return co_await protocol_handshake(std::move(stream), md);
}

awaitable<StreamPtr> TrojanProxy::protocol_handshake(StreamPtr stream, const Metadata &md) {
    const bool udp = md.network == Network::Udp;
    // Named, not a temporary: g++ 12 mishandles temporaries bound to coroutine parameters.
    // A UDP session names its targets per frame; the request's address is not used.
    const SocksAddress target =
        udp ? SocksAddress{"0.0.0.0", 0} : SocksAddress{md.target(), md.destination_port};
    const auto request = trojan_request_header(
        password_hash_, udp ? TrojanCommand::udp_associate : TrojanCommand::connect, target);
    error_code ec;
    co_await stream->write(asio::buffer(request), ec);
    if (ec)
        throw DialError(name() + ": sending the request failed: " + ec.message());
    co_return stream;
}

awaitable<PacketConnPtr> TrojanProxy::dial_udp(const Metadata &md, const DialContext &ctx,
                                               std::vector<std::string> &chain) {
    if (!udp_)
        throw DialError(name() + ": UDP is off for this node (udp: true turns it on)");
    Metadata udp_md = md;
    udp_md.network = Network::Udp;
    auto session = co_await dial(udp_md, ctx, chain);
    co_return std::make_unique<TrojanPacketConn>(std::move(session));
}

ProxyPtr make_trojan_proxy(const EntryFields &c) {
    auto server = server_options(c);
    server.tls = false; // the transport options say how TLS is used
    if (server.password.empty())
        return std::make_shared<UnsupportedProxy>(c.name, "Trojan", "password is required");
    std::string problem;
    auto transport = read_transport_options(c, server, true, problem);
    if (!transport)
        return std::make_shared<UnsupportedProxy>(c.name, "Trojan", problem);
    transport->tls = true; // Trojan is TLS whatever a `tls` key says
    return std::make_shared<TrojanProxy>(c.name, std::move(server), std::move(*transport),
                                         entry_flag(c, "udp"));
}

} // namespace core
