#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/asio.h"
#include "transport/name_cache.h"

namespace core {

/// True when `host` (lower case) matches a `hosts`-style pattern: `*.x` one label below x,
/// `+.x` x and every name below it, `.x` every name below x, anything else only itself.
bool host_matches_pattern(std::string_view pattern, std::string_view host);

/// Answers names in place of the system resolver: a DNS resolver of the config's `dns`
/// section, installed by the runtime (this layer knows nothing of DNS messages).
class NameLookup {
public:
    virtual ~NameLookup() = default;
    /// Throws std::runtime_error when nothing resolves.
    virtual awaitable<std::vector<asio::ip::address>> lookup(const std::string &host) = 0;
    /// None of `host`'s addresses could be reached: the next lookup asks again.
    virtual void forget(const std::string &host) = 0;
};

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
    void forget(const std::string &host) const;
    bool ipv6() const { return ipv6_; }

    /// Names go to `names` instead of `hosts` and the system resolver (it applies `hosts`
    /// itself when it should); the servers of nodes go to `servers` (when null, to `names`).
    void use_lookup(std::shared_ptr<NameLookup> names, std::shared_ptr<NameLookup> servers);
    /// The resolver for the names of nodes' servers: this one unless use_lookup gave them
    /// their own.
    const HostResolver &servers() const { return servers_ ? *servers_ : *this; }

private:
    std::vector<std::pair<std::string, asio::ip::address>> exact_;
    std::vector<std::pair<std::string, asio::ip::address>> wildcard_;
    bool ipv6_ = false;
    std::shared_ptr<NameCache> names_ = NameCache::shared();
    std::shared_ptr<NameLookup> lookup_;
    std::shared_ptr<const HostResolver> servers_;
};

/// Opens a TCP connection to host:port (name or literal), trying each address in turn, each
/// attempt bounded by `timeout`. Throws std::runtime_error with the reason.
awaitable<tcp::socket> connect_tcp(const HostResolver &resolver, const std::string &host,
                                   std::uint16_t port, std::chrono::milliseconds timeout);

} // namespace core
