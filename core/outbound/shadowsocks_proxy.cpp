/*
 * Dials Shadowsocks nodes. For TCP, protocol_handshake wraps the server connection in the plugin's
 * layers, then in a ShadowsocksStream, and sends the target address as the request before
 * returning. For UDP, dial_udp resolves the server, connects a UDP socket to it and picks the
 * packet codec by the method's edition. Both paths use the master key from key(), which the 2022
 * methods get ready-made from the constructor and the original methods derive from the password on
 * first use.
 */
#include "outbound/shadowsocks_proxy.h"

#include <boost/asio/ip/udp.hpp>

#include "crypto/key_derivation.h"
#include "outbound/shadowsocks_2022_packet_conn.h"
#include "outbound/shadowsocks_packet_conn.h"
#include "outbound/shadowsocks_stream.h"
#include "transport/mux_cool_stream.h"
#include "transport/obfs_http_stream.h"
#include "transport/obfs_tls_stream.h"
#include "transport/socks_address.h"
#include "transport/tls_stream.h"

namespace core {

ShadowsocksProxy::ShadowsocksProxy(std::string name, ServerOptions options,
                                   const AeadMethod &method, bool udp, ShadowsocksPlugin plugin,
                                   Shadowsocks2022Keys keys_2022)
    : ServerProxy(std::move(name), std::move(options)), method_(method), plugin_(std::move(plugin)),
      identity_keys_(std::move(keys_2022.identities)), key_(std::move(keys_2022.user)),
      udp_(udp) {}

// For 2022 methods key_ was filled by the constructor and is returned as it is; for the others
// call_once runs the password derivation exactly once even when two dials race, and every later
// call returns the same vector.
const std::vector<std::uint8_t> &ShadowsocksProxy::key() const {
    if (method_.edition_2022)
        return key_;
    std::call_once(key_once_,
                   [this] { key_ = password_to_key(options().password, method_.key_size); });
    return key_;
}

awaitable<StreamPtr> ShadowsocksProxy::plugin_stream(StreamPtr stream) {
    if (const auto *obfs = std::get_if<ObfsPlugin>(&plugin_)) {
        if (obfs->tls)
            co_return std::make_unique<ObfsTlsStream>(std::move(stream), obfs->host);
        // As simple-obfs does: the port is part of the Host header unless it is HTTP's own.
        auto port = options().port;
        // For example host example.com on port 8388 gives the Host value example.com:8388, while
        // on port 80 it is example.com alone.
        co_return std::make_unique<ObfsHttpStream>(
            std::move(stream), port == 80 ? obfs->host : obfs->host + ":" + std::to_string(port));
    }
    const auto *v2ray = std::get_if<V2rayPlugin>(&plugin_);
    // No plugin (monostate): the connection to the server is used unchanged.
    if (!v2ray)
        co_return stream;
    // TLS, when asked for, sits below the WebSocket; a runtime_error from either handshake becomes
    // a DialError naming the node and the plugin.
    try {
        if (v2ray->tls) {
            const TlsOptions tls{v2ray->websocket.host, v2ray->skip_cert_verify};
            stream = co_await TlsStream::connect(std::move(stream), tls);
        }
        stream = co_await WebSocketStream::connect(std::move(stream), v2ray->websocket);
    } catch (const std::runtime_error &e) {
        throw DialError(name() + ": v2ray-plugin: " + e.what());
    }
    // Mux.Cool is the outermost layer, so the Shadowsocks bytes travel as one sub-connection
    // inside the WebSocket.
    if (v2ray->mux)
        stream = std::make_unique<MuxCoolStream>(std::move(stream));
    co_return stream;
}

awaitable<StreamPtr> ShadowsocksProxy::protocol_handshake(StreamPtr stream, const Metadata &md) {
    stream = co_await plugin_stream(std::move(stream));
    auto ss = std::make_unique<ShadowsocksStream>(std::move(stream), method_, key());
    // Named, not a temporary: g++ 12 mishandles temporaries bound to coroutine parameters.
    const SocksAddress target{md.target(), md.destination_port};
    const auto header = target.encode();
    error_code ec;
    // Sent before the stream is returned, so the server gets a request as soon as the node is
    // dialed; a failed write aborts the dial.
    co_await ss->send_request(header, identity_keys_, ec);
    if (ec)
        throw DialError(name() + ": sending the request failed: " + ec.message());
    co_return ss;
}

awaitable<PacketConnPtr> ShadowsocksProxy::dial_udp(const Metadata &, const DialContext &ctx,
                                                    std::vector<std::string> &chain) {
    require_udp(udp_);
    // Matches supports_udp: a node with identity keys refuses UDP even when UDP is otherwise
    // enabled.
    if (!identity_keys_.empty())
        throw DialError(name() + ": UDP with identity headers (a password of several keys) is "
                                 "not supported");
    auto ex = co_await asio::this_coro::executor;
    asio::ip::address ip;
    try {
        // Only the first resolved address is used; a resolution failure becomes a DialError naming
        // the node.
        ip = (co_await ctx.resolver.servers().resolve(options().server)).front();
    } catch (const std::exception &e) {
        throw DialError(name() + ": " + e.what());
    }
    error_code ec;
    asio::ip::udp::socket socket(ex);
    // The socket family follows the resolved address, so an IPv6 server gets an IPv6 socket.
    socket.open(ip.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
    if (!ec)
        socket.connect(asio::ip::udp::endpoint(ip, options().port), ec);
    if (ec)
        throw DialError(name() + ": UDP socket: " + ec.message());
    // The node joins the chain only once its socket is open and connected.
    chain.push_back(name());
    if (method_.edition_2022)
        co_return std::make_unique<Shadowsocks2022PacketConn>(std::move(socket), method_, key());
    co_return std::make_unique<ShadowsocksPacketConn>(std::move(socket), method_, key());
}

} // namespace core
