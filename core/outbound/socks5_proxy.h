#pragma once
#include "outbound/server_proxy.h"
#include "transport/socks_address.h"

namespace core {

/// A SOCKS5 node (RFC 1928) with optional user/password authentication (RFC 1929).
class Socks5Proxy final : public ServerProxy {
public:
    Socks5Proxy(std::string name, ServerOptions options, bool udp)
        : ServerProxy(std::move(name), std::move(options)), udp_(udp) {}
    std::string_view type() const override { return "Socks5"; }
    bool supports_udp() const override { return udp_allowed(udp_); }
    awaitable<PacketConnPtr> dial_udp(const Metadata &md, const DialContext &ctx,
                                      std::vector<std::string> &chain) override;

protected:
    awaitable<StreamPtr> protocol_handshake(StreamPtr stream, const Metadata &md) override;

private:
    /// Greeting and user/password authentication.
    awaitable<void> negotiate(Stream &stream);
    /// Sends a command (1 CONNECT, 3 UDP ASSOCIATE) and returns the bound address.
    awaitable<SocksAddress> request(Stream &stream, std::uint8_t command,
                                    const SocksAddress &target);
    bool udp_;
};

} // namespace core
