#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "common/asio.h"

namespace core {

enum class Network { Tcp, Udp };

/// What the core knows about one connection: where it comes from and where it goes.
struct Metadata {
    Network network = Network::Tcp;
    std::string type; ///< inbound kind: "HTTP", "HTTP Connect", "Socks4", "Socks5"
    asio::ip::address source_ip;
    std::uint16_t source_port = 0;
    std::uint16_t inbound_port = 0; ///< the core's port the client connected to
    std::string host;               ///< destination name; empty when the client gave an address
    std::optional<asio::ip::address> destination_ip;
    std::uint16_t destination_port = 0;
    std::string process_path;
    std::string special_proxy;

    /// Name or address to dial.
    std::string target() const {
        return host.empty() && destination_ip ? destination_ip->to_string() : host;
    }
    std::string target_with_port() const {
        std::string t = target();
        if (t.find(':') != std::string::npos)
            t = "[" + t + "]";
        return t + ":" + std::to_string(destination_port);
    }

    /// A connection the core makes for itself (latency tests, provider fetches, a node's
    /// server reached through its dialer-proxy) to `host`, a name or an address.
    static Metadata inner(const std::string &host, std::uint16_t port) {
        Metadata md;
        md.type = "Inner";
        error_code ec;
        auto ip = asio::ip::make_address(host, ec);
        if (ec)
            md.host = host;
        else
            md.destination_ip = ip;
        md.destination_port = port;
        return md;
    }
};

} // namespace core
