/*
 * Keeps resolver answers per lower-cased name, each with an expiry time, guarded by one mutex.
 * resolve returns a live entry, or waits on landed_ for a lookup already in flight for that key,
 * or registers its own Flight. A new lookup runs outside the lock; afterwards the answer is
 * published to the flight, stored through keep, and every waiter is woken. Failures are stored
 * too, for a shorter time, and keep bounds the map by capacity; system_lookup, built on
 * getaddrinfo, is the default lookup.
 */
#include "transport/name_cache.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

#include "common/ascii.h"
namespace core {

NameCache::NameCache(Options options) : options_(std::move(options)) {}

// A function-local static is built once, with thread-safe initialisation, and every caller shares
// it.
std::shared_ptr<NameCache> NameCache::shared() {
    static const auto cache = std::make_shared<NameCache>();
    return cache;
}

std::optional<NameCache::Answer> NameCache::find(const std::string &name) {
    std::string key = ascii_lower(name);
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    // An entry whose expiry equals now already counts as expired.
    if (it == entries_.end() || it->second.until <= options_.now())
        return std::nullopt;
    return it->second.answer;
}

NameCache::Answer NameCache::resolve(const std::string &name) {
    std::string key = ascii_lower(name);
    std::shared_ptr<Flight> flight;
    {
        std::unique_lock lock(mutex_);
        auto kept = entries_.find(key);
        if (kept != entries_.end() && kept->second.until > options_.now())
            return kept->second.answer;
        auto running = flights_.find(key);
        if (running != flights_.end()) {
            auto joined = running->second;
            // The lock is released while waiting. The shared_ptr keeps the flight alive after it
            // leaves flights_, and checking done ignores wakeups meant for other names.
            landed_.wait(lock, [&] { return joined->done; });
            return joined->answer;
        }
        flight = std::make_shared<Flight>();
        flights_.emplace(key, flight);
    }

    Answer answer;
    // The lookup runs unlocked, so other names are served meanwhile. Every exception is turned
    // into an error text, so the waiters are always woken.
    try {
        answer.addresses = options_.lookup(name);
        if (answer.addresses.empty())
            answer.error = "no address";
    } catch (const std::exception &e) {
        // An exception with an empty message gets a generic text, so a failure never leaves error
        // empty, which would read as success.
        answer.error = *e.what() ? e.what() : "lookup failed";
    } catch (...) { // whatever it was, the callers waiting for this lookup must hear of it
        answer.error = "lookup failed";
    }

    {
        std::lock_guard lock(mutex_);
        flight->done = true;
        flight->answer = answer;
        flights_.erase(key);
        // The flight is removed and the entry stored under one lock, so a new caller sees one or
        // the other.
        keep(key, answer);
    }
    landed_.notify_all();
    return answer;
}

void NameCache::keep(const std::string &key, const Answer &answer) {
    // With capacity 0 nothing is stored, but concurrent lookups of one name are still shared.
    if (options_.capacity == 0)
        return;
    auto now = options_.now();
    // Only a new key can evict. Expired entries go first; then, if the map is still full, the
    // entry expiring soonest goes. With capacity 2 and entries expiring at t+10 and t+50, the t+10
    // entry is dropped.
    if (entries_.size() >= options_.capacity && !entries_.contains(key)) {
        std::erase_if(entries_, [now](const auto &entry) { return entry.second.until <= now; });
        if (entries_.size() >= options_.capacity) {
            auto oldest = std::min_element(
                entries_.begin(), entries_.end(),
                [](const auto &a, const auto &b) { return a.second.until < b.second.until; });
            entries_.erase(oldest);
        }
    }
    // By default a success is kept for 60 seconds and a failure for 5.
    auto life = answer.error.empty() ? options_.keep : options_.keep_failure;
    entries_[key] = Entry{answer, now + life};
}

void NameCache::forget(const std::string &name) {
    std::string key = ascii_lower(name);
    std::lock_guard lock(mutex_);
    entries_.erase(key);
}

NameCache::Addresses NameCache::system_lookup(const std::string &name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // AI_ADDRCONFIG returns only address families configured on this machine.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *found = nullptr;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    // EAI_SYSTEM means the reason is in the system error, not in gai_strerror.
    if (rc != 0)
        throw std::runtime_error(rc == EAI_SYSTEM ? last_system_error().message()
                                                  : std::string(::gai_strerror(rc)));
    Addresses out;
    for (addrinfo *a = found; a; a = a->ai_next) {
        asio::ip::address ip;
        if (a->ai_family == AF_INET) {
            const auto *v4 = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
            ip = asio::ip::address_v4(ntohl(v4->sin_addr.s_addr));
        } else if (a->ai_family == AF_INET6) {
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(a->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::copy_n(v6->sin6_addr.s6_addr, bytes.size(), bytes.begin());
            // The scope id is kept so link-local IPv6 addresses remain usable.
            ip = asio::ip::address_v6(bytes, v6->sin6_scope_id);
        } else {
            continue;
        }
        // getaddrinfo can list one address several times; duplicates are dropped and the first
        // order is kept.
        if (std::find(out.begin(), out.end(), ip) == out.end())
            out.push_back(ip);
    }
    ::freeaddrinfo(found);
    // The result can be empty when only other families were returned; resolve then records "no
    // address".
    return out;
}

} // namespace core
