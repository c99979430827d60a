#include "outbound/shadowsocks_proxy.h"

#include "crypto/key_derivation.h"
#include "outbound/shadowsocks_packet_conn.h"
#include "outbound/shadowsocks_stream.h"
#include "transport/obfs_http_stream.h"
#include "transport/obfs_tls_stream.h"
#include "transport/socks_address.h"

namespace core {

ShadowsocksProxy::ShadowsocksProxy(std::string name, ServerOptions options,
                                   const AeadMethod &method, bool udp,
                                   std::optional<ObfsPlugin> obfs)
    : ServerProxy(std::move(name), std::move(options)), method_(method), obfs_(std::move(obfs)),
      udp_(udp) {}

const std::vector<std::uint8_t> &ShadowsocksProxy::key() const {
    std::call_once(key_once_,
                   [this] { key_ = password_to_key(options().password, method_.key_size); });
    return key_;
}

awaitable<StreamPtr> ShadowsocksProxy::protocol_handshake(StreamPtr stream, const Metadata &md) {
    if (obfs_ && obfs_->tls) {
        stream = std::make_unique<ObfsTlsStream>(std::move(stream), obfs_->host);
    } else if (obfs_) {
        // As simple-obfs does: the port is part of the Host header unless it is HTTP's own.
        auto port = options().port;
        stream = std::make_unique<ObfsHttpStream>(
            std::move(stream), port == 80 ? obfs_->host : obfs_->host + ":" + std::to_string(port));
    }
    auto ss = std::make_unique<ShadowsocksStream>(std::move(stream), method_, key());
    // Named, not a temporary: g++ 12 mishandles temporaries bound to coroutine parameters.
    const SocksAddress target{md.target(), md.destination_port};
    const auto header = target.encode();
    error_code ec;
    co_await ss->write(asio::buffer(header), ec);
    if (ec)
        throw DialError(name() + ": sending the request failed: " + ec.message());
    co_return ss;
}

awaitable<PacketConnPtr> ShadowsocksProxy::dial_udp(const Metadata &, const DialContext &ctx,
                                                    std::vector<std::string> &chain) {
    if (!udp_)
        throw DialError(name() + ": UDP is off for this node (udp: true turns it on)");
    auto ex = co_await asio::this_coro::executor;
    asio::ip::address ip;
    try {
        ip = (co_await ctx.resolver.resolve(options().server)).front();
    } catch (const std::exception &e) {
        throw DialError(name() + ": " + e.what());
    }
    error_code ec;
    asio::ip::udp::socket socket(ex);
    socket.open(ip.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
    if (!ec)
        socket.connect(asio::ip::udp::endpoint(ip, options().port), ec);
    if (ec)
        throw DialError(name() + ": UDP socket: " + ec.message());
    chain.push_back(name());
    co_return std::make_unique<ShadowsocksPacketConn>(std::move(socket), method_, key());
}

} // namespace core
