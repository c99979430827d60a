#pragma once
#include "outbound/entry_fields.h"
#include "outbound/transport_options.h"
#include "outbound/vmess_codec.h"

namespace core {

/// What a VMess node's fields hold, once read.
struct VmessOptions {
    VmessBlock cmd_key;
    VmessSecurity security = VmessSecurity::aes_128_gcm;
    TransportOptions transport;
    bool udp = false;
};

/// A VMess node with the AEAD header (alterId 0): TCP, and UDP carried in the same kind of
/// session (a datagram per chunk), over plain TCP, TLS, WebSocket or HTTP/2.
class VmessProxy final : public ServerProxy {
public:
    VmessProxy(std::string name, ServerOptions server, VmessOptions options)
        : ServerProxy(std::move(name), std::move(server)), options_(std::move(options)) {}
    std::string_view type() const override { return "Vmess"; }
    bool supports_udp() const override { return options_.udp; }
    awaitable<PacketConnPtr> dial_udp(const Metadata &md, const DialContext &ctx,
                                      std::vector<std::string> &chain) override;

protected:
    /// The transport's layers, then the sealed request header; the server answers once the
    /// target does.
    awaitable<StreamPtr> protocol_handshake(StreamPtr stream, const Metadata &md) override;

private:
    VmessOptions options_;
};

/// The text form of a UUID (8-4-4-4-12 hex digits, either case, optionally in braces) as its
/// 16 bytes; nullopt for anything else.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text);

/// The outbound of a `type: vmess` entry.
ProxyPtr make_vmess_proxy(const EntryFields &c);

} // namespace core
