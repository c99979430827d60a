#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/asio.h"

namespace core {

/// What the system resolver answered for each name, kept for a while. Every connection to a
/// name, every node whose server is a name and every address rule reached with a name would
/// otherwise ask again, and without a caching daemon on the machine each ask is a query to
/// the DNS server. getaddrinfo reports no TTL, so answers are kept as long as browsers keep
/// them from it (a minute). Failures are kept for a few seconds: a connection whose rules
/// looked a name up and then dials it directly does not wait for the DNS server twice. A
/// second request for a name whose lookup is running waits for that lookup instead of asking
/// again. Thread-safe.
class NameCache {
public:
    using Addresses = std::vector<asio::ip::address>;
    using Clock = std::chrono::steady_clock;
    /// Blocking. Throws std::runtime_error with the reason when the name does not resolve.
    using Lookup = std::function<Addresses(const std::string &name)>;

    /// The addresses of a name, or why there are none.
    struct Answer {
        Addresses addresses;
        std::string error; ///< empty when `addresses` holds the answer
    };

    struct Options {
        Lookup lookup = system_lookup;
        Clock::duration keep = std::chrono::seconds(60);
        Clock::duration keep_failure = std::chrono::seconds(5);
        std::size_t capacity = 4096;
        std::function<Clock::time_point()> now = Clock::now;
    };

    NameCache() : NameCache(Options{}) {}
    explicit NameCache(Options options);

    /// The process's cache of system answers, kept across config reloads.
    static std::shared_ptr<NameCache> shared();

    /// The kept answer for `name`, without blocking.
    std::optional<Answer> find(const std::string &name);
    /// Blocking: the kept answer, else the answer of the lookup already running for `name`,
    /// else a new lookup's.
    Answer resolve(const std::string &name);
    /// Drops the answer for `name` (none of its addresses could be reached).
    void forget(const std::string &name);

    /// getaddrinfo for TCP, addresses of families configured on this machine.
    static Addresses system_lookup(const std::string &name);

private:
    struct Entry {
        Answer answer;
        Clock::time_point until;
    };
    /// One running lookup, shared by everyone waiting for it.
    struct Flight {
        bool done = false;
        Answer answer;
    };

    void keep(const std::string &key, const Answer &answer);

    Options options_;
    std::mutex mutex_;
    std::condition_variable landed_;
    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;
};

} // namespace core
