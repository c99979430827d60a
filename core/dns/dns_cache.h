#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dns/dns_message.h"

namespace core {

/// Answers kept by (name, type) for as long as their TTL says, within a floor and a ceiling.
/// A negative answer (no such name, or no record of the type) is kept as long as its SOA
/// allows. The least recently used entry makes room when the cache is full. Each entry is
/// packed into one buffer (a few hundred bytes per name), since resolvers keep thousands.
/// Thread-safe.
class DnsCache {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::size_t capacity = 16384;
        std::chrono::seconds min_ttl{5};
        std::chrono::seconds max_ttl{3600};
        /// Negative answers are kept no longer than this, whatever their SOA says.
        std::chrono::seconds max_negative_ttl{300};
        std::function<Clock::time_point()> now = Clock::now;
    };

    DnsCache() : DnsCache(Options{}) {}
    explicit DnsCache(Options options);

    /// The kept answer as a reply to a query for (name, type): its answers (and the SOA of a
    /// negative one) with the TTL that is left; nullopt when none is kept or it expired.
    std::optional<DnsMessage> find(std::string_view name, std::uint16_t type);
    /// Only the addresses of a kept answer (empty for a negative one).
    std::optional<std::vector<asio::ip::address>> find_addresses(std::string_view name,
                                                                 std::uint16_t type);
    /// Keeps `answer` (a NoError or NXDomain reply) for (name, type); other codes are not kept.
    void store(std::string_view name, std::uint16_t type, const DnsMessage &answer);
    /// Drops the address answers (A and AAAA) for `name`.
    void forget(std::string_view name);
    std::size_t size() const;

private:
    struct Entry {
        std::string key;
        Clock::time_point until;
        std::vector<std::uint8_t> packed; ///< rcode, then the records (see dns_cache.cpp)
    };
    using Lru = std::list<Entry>;

    /// The live entry for key, moved to the front; null when missing or expired (dropped).
    Entry *lookup(const std::string &key, Clock::time_point now);

    Options options_;
    mutable std::mutex mutex_;
    Lru lru_; ///< most recently used first
    std::unordered_map<std::string_view, Lru::iterator> index_;
};

} // namespace core
