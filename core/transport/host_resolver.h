#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/asio.h"
#include "transport/name_cache.h"

namespace core {

/// Resolves names: the config's `hosts` first, then the system resolver's answers, kept for a
/// while (`NameCache`; a lookup runs off the event loop). Drops IPv6 answers when IPv6 is off.
class HostResolver {
public:
    HostResolver() = default;
    HostResolver(std::vector<std::pair<std::string, std::string>> hosts, bool ipv6,
                 std::shared_ptr<NameCache> names = NameCache::shared());

    /// The address `hosts` maps a name to: exact entries beat wildcards; `*.x` one label,
    /// `+.x` x and all subdomains, `.x` subdomains only.
    std::optional<asio::ip::address> lookup_hosts(const std::string &host) const;
    /// Throws std::runtime_error when nothing resolves.
    awaitable<std::vector<asio::ip::address>> resolve(const std::string &host) const;
    /// None of `host`'s addresses could be reached: its next connection asks again.
    void forget(const std::string &host) const { names_->forget(host); }
    bool ipv6() const { return ipv6_; }

private:
    std::vector<std::pair<std::string, asio::ip::address>> exact_;
    std::vector<std::pair<std::string, asio::ip::address>> wildcard_;
    bool ipv6_ = false;
    std::shared_ptr<NameCache> names_ = NameCache::shared();
};

/// Opens a TCP connection to host:port (name or literal), trying each address in turn, each
/// attempt bounded by `timeout`. Throws std::runtime_error with the reason.
awaitable<tcp::socket> connect_tcp(const HostResolver &resolver, const std::string &host,
                                   std::uint16_t port, std::chrono::milliseconds timeout);

} // namespace core
