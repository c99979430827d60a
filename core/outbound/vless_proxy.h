#pragma once
#include "outbound/entry_fields.h"
#include "outbound/transport_options.h"
#include "outbound/vless_codec.h"

namespace core {

/// A VLESS node without flow (no XTLS): plain, over TLS, WebSocket or HTTP/2. TCP, and UDP to
/// one target per session.
class VlessProxy final : public ServerProxy {
public:
    VlessProxy(std::string name, ServerOptions options, TransportOptions transport, VlessId id,
               bool udp)
        : ServerProxy(std::move(name), std::move(options)), transport_(std::move(transport)),
          id_(id), udp_(udp) {}
    std::string_view type() const override { return "Vless"; }
    /// UDP rides the session's stream, so it also goes through a dialer-proxy.
    bool supports_udp() const override { return udp_; }
    awaitable<PacketConnPtr> dial_udp(const Metadata &md, const DialContext &ctx,
                                      std::vector<std::string> &chain) override;
    /// The node's transport layers, then the request.
    awaitable<StreamPtr> handshake(StreamPtr stream, const Metadata &md) override;

protected:
    awaitable<StreamPtr> protocol_handshake(StreamPtr stream, const Metadata &md) override;

private:
    TransportOptions transport_;
    VlessId id_;
    bool udp_;
};

/// The outbound of a `type: vless` entry.
ProxyPtr make_vless_proxy(const EntryFields &c);

} // namespace core
