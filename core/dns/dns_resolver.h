#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/logger.h"
#include "dns/dns_cache.h"
#include "dns/dns_upstream.h"
#include "dns/domain_patterns.h"
#include "dns/fallback_filter.h"
#include "transport/host_resolver.h"

namespace core {

/// Answers names from the `dns` section's servers instead of the system resolver:
/// `hosts` first (with `use-hosts`), then `nameserver-policy` by the name, otherwise every
/// `nameserver` at once, the first good answer winning; with `fallback`, those servers are
/// asked alongside and their answer is taken when the primary one fails the fallback filter.
/// Answers are cached (DnsCache) and identical queries running at once share one upstream
/// query.
///
/// Lookups come from every I/O lane at once: the cache and the table of running queries are
/// guarded by mutexes, and a query's exchanges run on the executor of the lookup that started
/// it (each upstream exchange stands alone); lookups on other lanes that want the same answer
/// wait for it there and are woken on their own executors.
class DnsResolver final : public NameLookup, public std::enable_shared_from_this<DnsResolver> {
public:
    struct Options {
        std::vector<DnsUpstreamPtr> nameservers;
        std::vector<DnsUpstreamPtr> fallback;
        /// `nameserver-policy`: each pattern's value indexes `policy_servers`.
        DomainPatterns policy;
        std::vector<std::vector<DnsUpstreamPtr>> policy_servers;
        FallbackFilter filter;
        /// False: no AAAA query is sent and AAAA records are dropped from answers.
        bool ipv6 = false;
        /// `hosts` (with `use-hosts`); empty: not consulted.
        std::function<std::optional<asio::ip::address>(const std::string &)> hosts;
        /// How long one query may take, all servers together.
        std::chrono::milliseconds timeout{5000};
        DnsCache::Options cache;
    };

    DnsResolver(Options options, Logger &log);

    /// The answer for (name, type) as a reply without id: from `hosts`, the cache or the
    /// servers. NXDomain and empty answers come back as replies; throws std::runtime_error
    /// when no server gave a usable answer in time.
    awaitable<DnsMessage> query(std::string name, std::uint16_t type);
    /// The answer when it needs no server: from `hosts`, an AAAA query without IPv6, or the
    /// cache; nullopt otherwise. Does not wait.
    std::optional<DnsMessage> answer_now(const std::string &name, std::uint16_t type);
    /// A query of another type (TXT, MX, ...) sent on as it is to the servers the name goes
    /// to, uncached; the reply carries the query's id.
    awaitable<DnsMessage> forward(DnsMessage query);
    /// A and (with IPv6) AAAA addresses of `host`, IPv4 first. Throws std::runtime_error.
    awaitable<std::vector<asio::ip::address>> lookup(const std::string &host) override;
    void forget(const std::string &host) override { cache_.forget(dns_plain(host)); }

    DnsCache &cache() { return cache_; }
    bool ipv6() const { return options_.ipv6; }

    /// Lower case, without the final dot.
    static std::string dns_plain(std::string_view name);

private:
    struct Flight;
    struct Race;

    std::optional<DnsMessage> from_hosts(const std::string &name, std::uint16_t type) const;
    /// The cache again, else the answer of the query running for the key, else a new query's.
    awaitable<DnsMessage> shared_fetch(std::string name, std::uint16_t type);
    /// Asks the servers the name goes to.
    awaitable<DnsMessage> fetch(const std::string &name, std::uint16_t type);
    const std::vector<DnsUpstreamPtr> &servers_for(const std::string &name) const;
    /// Every server of `servers` asked at once, on `ex`.
    std::shared_ptr<Race> start_race(const std::vector<DnsUpstreamPtr> &servers,
                                     const DnsMessage &query, asio::any_io_executor ex);
    static awaitable<void> race_one(std::shared_ptr<Race> race, DnsUpstreamPtr upstream,
                                    DnsMessage query, std::chrono::milliseconds timeout);
    /// The race's answer, once settled or at its deadline. Throws std::runtime_error.
    awaitable<DnsMessage> finish_race(std::shared_ptr<Race> race, std::string name);
    DnsMessage without_aaaa(DnsMessage message) const;

    Options options_;
    Logger &log_;
    DnsCache cache_;
    std::mutex flights_mutex_;
    /// Running queries by key.
    std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;
};

} // namespace core
