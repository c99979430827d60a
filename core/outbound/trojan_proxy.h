#pragma once
#include "outbound/entry_fields.h"
#include "outbound/transport_options.h"

namespace core {

/// A Trojan node: always TLS (optionally a WebSocket inside it), the password's hash, then
/// the target. UDP frames go through the same kind of session.
class TrojanProxy final : public ServerProxy {
public:
    TrojanProxy(std::string name, ServerOptions options, TransportOptions transport, bool udp);
    std::string_view type() const override { return "Trojan"; }
    /// UDP rides the session's stream, so it also goes through a dialer-proxy.
    bool supports_udp() const override { return udp_; }
    awaitable<PacketConnPtr> dial_udp(const Metadata &md, const DialContext &ctx,
                                      std::vector<std::string> &chain) override;
    /// The node's transport layers (TLS first), then the request.
    awaitable<StreamPtr> handshake(StreamPtr stream, const Metadata &md) override;

protected:
    awaitable<StreamPtr> protocol_handshake(StreamPtr stream, const Metadata &md) override;

private:
    TransportOptions transport_;
    std::string password_hash_;
    bool udp_;
};

/// The outbound of a `type: trojan` entry.
ProxyPtr make_trojan_proxy(const EntryFields &c);

} // namespace core
