#pragma once
#include <cstdint>
#include <string>

#include "outbound/proxy.h"
#include "transport/tls_stream.h"

namespace core {

/// Where a node listens and how to reach it: the part http and socks5 nodes share.
struct ServerOptions {
    std::string server;
    std::uint16_t port = 0;
    std::string username;
    std::string password;
    bool tls = false;
    bool skip_cert_verify = false;
    std::string sni;
    /// `dialer-proxy` (`connect-via`): the outbound of the config the server is reached
    /// through; empty: straight.
    std::string dialer_proxy;
};

/// A node reached over TCP (optionally TLS) that then speaks its own handshake.
class ServerProxy : public Proxy {
public:
    ServerProxy(std::string name, ServerOptions options)
        : Proxy(std::move(name)), options_(std::move(options)) {}

    awaitable<StreamPtr> dial(const Metadata &md, const DialContext &ctx,
                              std::vector<std::string> &chain) override;
    std::optional<std::pair<std::string, std::uint16_t>> server() const override {
        return std::pair{options_.server, options_.port};
    }
    /// TLS when configured, then the protocol handshake.
    awaitable<StreamPtr> handshake(StreamPtr stream, const Metadata &md) override;

protected:
    /// UDP goes straight to the server, so a node reached through a dialer-proxy carries none.
    bool udp_allowed(bool configured) const { return configured && options_.dialer_proxy.empty(); }
    /// Throws DialError saying why a node does not carry UDP.
    void require_udp(bool configured) const;
    virtual awaitable<StreamPtr> protocol_handshake(StreamPtr stream, const Metadata &md) = 0;
    const ServerOptions &options() const { return options_; }

private:
    awaitable<StreamPtr> connect(const DialContext &ctx);

    ServerOptions options_;
};

} // namespace core
