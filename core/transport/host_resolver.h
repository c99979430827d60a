#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/asio.h"

namespace core {

/// Resolves names: the config's `hosts` first, then the system resolver (run off the event
/// loop by Asio). Drops IPv6 answers when IPv6 is off.
class HostResolver {
public:
    HostResolver() = default;
    HostResolver(std::vector<std::pair<std::string, std::string>> hosts, bool ipv6);

    /// The address `hosts` maps a name to: exact entries beat wildcards; `*.x` one label,
    /// `+.x` x and all subdomains, `.x` subdomains only.
    std::optional<asio::ip::address> lookup_hosts(const std::string &host) const;
    /// Throws std::runtime_error when nothing resolves.
    awaitable<std::vector<asio::ip::address>> resolve(const std::string &host) const;
    bool ipv6() const { return ipv6_; }

private:
    std::vector<std::pair<std::string, asio::ip::address>> exact_;
    std::vector<std::pair<std::string, asio::ip::address>> wildcard_;
    bool ipv6_ = false;
};

/// Opens a TCP connection to host:port (name or literal), trying each address in turn, each
/// attempt bounded by `timeout`. Throws std::runtime_error with the reason.
awaitable<tcp::socket> connect_tcp(const HostResolver &resolver, const std::string &host,
                                   std::uint16_t port, std::chrono::milliseconds timeout);

} // namespace core
