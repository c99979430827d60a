#pragma once
#include <mutex>
#include <variant>
#include <vector>

#include "crypto/aead_method.h"
#include "crypto/key_derivation.h"
#include "outbound/server_proxy.h"
#include "transport/websocket_stream.h"

namespace core {

/// The simple-obfs plugin of a node: its TCP connections look like HTTP or TLS.
struct ObfsPlugin {
    bool tls = false; ///< mode tls; otherwise http
    std::string host; ///< the name the disguise shows
};

/// v2ray-plugin in websocket mode: TCP connections are WebSockets (in TLS when asked) carrying
/// one Mux.Cool sub-connection each, unless `mux` is off.
struct V2rayPlugin {
    WebSocketOptions websocket;
    bool tls = false;
    bool skip_cert_verify = false;
    bool mux = true;
};

using ShadowsocksPlugin = std::variant<std::monostate, ObfsPlugin, V2rayPlugin>;

/// A Shadowsocks AEAD node (aes-128-gcm, aes-256-gcm, chacha20-ietf-poly1305 and their 2022
/// editions), TCP and UDP, optionally behind a plugin (TCP only; UDP goes to the server's port
/// as it is).
class ShadowsocksProxy final : public ServerProxy {
public:
    /// `keys_2022`: what the password of a 2022 method holds (parse_2022_password); unused by
    /// the original methods, whose key comes from the password at the first dial.
    ShadowsocksProxy(std::string name, ServerOptions options, const AeadMethod &method, bool udp,
                     ShadowsocksPlugin plugin = {}, Shadowsocks2022Keys keys_2022 = {});
    std::string_view type() const override { return "Shadowsocks"; }
    /// Not with identity headers: how a server answers such a client over UDP is not settled
    /// enough to speak it without a server to check against.
    bool supports_udp() const override { return udp_allowed(udp_) && identity_keys_.empty(); }
    awaitable<PacketConnPtr> dial_udp(const Metadata &md, const DialContext &ctx,
                                      std::vector<std::string> &chain) override;

protected:
    /// Wraps the stream and sends the target address as the first sealed bytes; the server
    /// answers only once data comes back from the target.
    awaitable<StreamPtr> protocol_handshake(StreamPtr stream, const Metadata &md) override;

private:
    /// The plugin's layers over the connection to the server.
    awaitable<StreamPtr> plugin_stream(StreamPtr stream);
    /// The master key, derived at the first dial for the original methods: deriving it wakes
    /// OpenSSL's algorithm tables (about 2 MB resident), which a subscription's unused nodes
    /// should not cost.
    const std::vector<std::uint8_t> &key() const;

    const AeadMethod &method_;
    ShadowsocksPlugin plugin_;
    std::vector<std::vector<std::uint8_t>> identity_keys_;
    mutable std::once_flag key_once_;
    mutable std::vector<std::uint8_t> key_;
    bool udp_;
};

} // namespace core
