/*
 * Answers DNS questions for the rest of the program, from an IPv6 switch, `hosts` and the cache
 * when it can and from upstream servers otherwise. `query` normalizes the name and tries
 * `answer_now`, then `shared_fetch`. `shared_fetch` keys running queries in `flights_` under
 * `flights_mutex_`, so one lookup fetches and the others wait on timers. `fetch` picks servers,
 * and `start_race`, `race_one` and `finish_race` ask all of them at once, with the first usable
 * reply winning. `lookup` builds address lists from A and AAAA queries, while `forward` passes
 * other queries straight to the servers.
 */
#include "dns/dns_resolver.h"

#include <stdexcept>

#include "common/task_join.h"

namespace core {

/// One query running; lookups that want the same answer meanwhile wait for it.
struct DnsResolver::Flight {
    // Written only by the fetching lookup, under `flights_mutex_`. It lets a waiter tell a failed
    // query, whose `error` it rethrows, from a wake-up by timer expiry while the query still runs.
    bool done = false;
    std::optional<DnsMessage> answer;
    std::string error;
    /// Each waiting lookup's timer and the executor it runs on: woken there when it lands.
    std::vector<std::pair<asio::any_io_executor, std::shared_ptr<asio::steady_timer>>> waiters;
};

/// A query sent to several servers at once: the first good answer settles it.
struct DnsResolver::Race {
    // The timer is parked at the far future, so it fires only when `settle` cancels it or
    // `finish_race` sets the real deadline.
    Race(asio::any_io_executor ex, std::chrono::steady_clock::time_point deadline)
        : settled_timer(ex), deadline(deadline) {
        settled_timer.expires_at(asio::steady_timer::time_point::max());
    }
    // The flag covers a settle that comes before `finish_race` starts waiting. A cancel with no
    // pending wait leaves nothing behind, so `finish_race` checks `settled` first.
    void settle() {
        settled = true;
        settled_timer.cancel();
    }
    asio::steady_timer settled_timer;
    std::chrono::steady_clock::time_point deadline;
    std::optional<DnsMessage> answer;
    std::string errors; ///< why each server that failed did
    // Counts servers that have not yet failed. A success returns without decrementing, because the
    // race is already settled by then. Once every server has failed, the count reaches zero and
    // the race settles with no answer.
    std::size_t pending = 0;
    bool settled = false;
};

namespace {

// A reply with no records that carries the question back, with class 1. `rcode` is OR-ed into the
// flags' low bits.
DnsMessage dns_empty_reply(const std::string &name, std::uint16_t type,
                           std::uint8_t rcode = dns_rcode::NoError) {
    DnsMessage reply;
    reply.flags = static_cast<std::uint16_t>(0x8180 | rcode);
    reply.questions.push_back({name, type, 1});
    return reply;
}

std::string dns_rcode_text(std::uint8_t rcode) {
    switch (rcode) {
    case dns_rcode::FormErr:
        return "FORMERR";
    case dns_rcode::ServFail:
        return "SERVFAIL";
    case dns_rcode::NotImp:
        return "NOTIMP";
    case dns_rcode::Refused:
        return "REFUSED";
    default:
        return "code " + std::to_string(rcode);
    }
}

/// Answers a resolver can use: a name's records, or that it has none.
bool dns_reply_usable(const DnsMessage &reply) {
    return reply.rcode() == dns_rcode::NoError || reply.rcode() == dns_rcode::NXDomain;
}

} // namespace

DnsResolver::DnsResolver(Options options, Logger &log)
    : options_(std::move(options)), log_(log), cache_(options_.cache) {}

std::string DnsResolver::dns_plain(std::string_view name) {
    std::string out(name);
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<DnsMessage> DnsResolver::from_hosts(const std::string &name,
                                                  std::uint16_t type) const {
    if (!options_.hosts || (type != dns_type::A && type != dns_type::AAAA))
        return std::nullopt;
    auto ip = options_.hosts(name);
    if (!ip)
        return std::nullopt;
    DnsMessage reply = dns_empty_reply(name, type);
    // A name mapped to an address of the other family has no record of this type.
    if (ip->is_v4() == (type == dns_type::A))
        reply.answers.push_back(make_address_record(name, *ip, 10));
    return reply;
}

// Cached and fetched replies are stored as the servers sent them, so AAAA records are stripped on
// the way out each time.
DnsMessage DnsResolver::without_aaaa(DnsMessage message) const {
    if (!options_.ipv6)
        std::erase_if(message.answers, [](const DnsRecord &r) { return r.type == dns_type::AAAA; });
    return message;
}

// The AAAA check comes first so that IPv6-less setups never answer AAAA from `hosts` or the cache.
// `hosts` also comes before the cache, so it overrides kept answers.
std::optional<DnsMessage> DnsResolver::answer_now(const std::string &name, std::uint16_t type) {
    if (type == dns_type::AAAA && !options_.ipv6)
        return dns_empty_reply(name, type);
    if (auto mapped = from_hosts(name, type))
        return mapped;
    if (auto hit = cache_.find(name, type))
        return without_aaaa(std::move(*hit));
    return std::nullopt;
}

awaitable<DnsMessage> DnsResolver::query(std::string name, std::uint16_t type) {
    name = dns_plain(name);
    if (auto ready = answer_now(name, type))
        co_return std::move(*ready);
    // The coroutine suspends, and the resolver object must survive until it resumes.
    auto self = shared_from_this(); // lives while the query runs, across a config reload
    auto answer = co_await self->shared_fetch(name, type);
    co_return without_aaaa(std::move(answer));
}

awaitable<DnsMessage> DnsResolver::shared_fetch(std::string name, std::uint16_t type) {
    auto ex = co_await asio::this_coro::executor;
    // The type is part of the key, so A and AAAA queries for one name run as separate flights.
    std::string key = std::to_string(type) + ' ' + name;
    std::shared_ptr<Flight> flight;
    std::shared_ptr<asio::steady_timer> wake;
    std::optional<DnsMessage> landed;
    {
        std::lock_guard lock(flights_mutex_);
        // An answer may have landed between the caller's look into the cache and now.
        landed = cache_.find(name, type);
        if (!landed) {
            if (auto running = flights_.find(key); running != flights_.end()) {
                flight = running->second;
                // Bounded: should the wake-up be lost, the waiter still reads the outcome.
                wake = std::make_shared<asio::steady_timer>(ex);
                // This is a second past the per-query limit, and the race deadlines end well
                // before it.
                wake->expires_after(options_.timeout + std::chrono::seconds(1));
                flight->waiters.emplace_back(ex, wake);
            } else {
                flight = std::make_shared<Flight>();
                flights_.emplace(key, flight);
            }
        }
    }
    if (landed)
        co_return std::move(*landed);
    if (wake) {
        error_code ec;
        // The error code is ignored because a cancel is the normal wake-up and expiry also falls
        // through. Both lead to reading the flight's outcome.
        co_await wake->async_wait(ec_awaitable(ec));
        std::lock_guard lock(flights_mutex_);
        if (flight->answer)
            landed = flight->answer;
        else if (flight->done)
            throw std::runtime_error(flight->error);
        else
            throw std::runtime_error("no DNS server answered " + name + " in time");
        co_return std::move(*landed);
    }

    std::optional<DnsMessage> answer;
    std::string error;
    // Only a successful answer is cached. Failures reach waiters through `flight->error`.
    try {
        answer = co_await fetch(name, type);
        cache_.store(name, type, *answer);
    } catch (const std::exception &e) {
        error = e.what();
        log_.debug(error); // callers turn it into a SERVFAIL or an unmatched rule
    }
    // Waiters are taken out and the flight erased in one locked step. A lookup arriving after that
    // sees the cache or starts a new flight.
    decltype(Flight::waiters) waiters;
    {
        std::lock_guard lock(flights_mutex_);
        flight->done = true;
        flight->answer = answer;
        flight->error = error;
        waiters = std::move(flight->waiters);
        flights_.erase(key);
    }
    // Each cancel is posted to the waiter's own executor, so its timer is only touched on the lane
    // that awaits it.
    for (auto &[waiter_ex, timer] : waiters)
        asio::post(waiter_ex, [timer = timer] { timer->cancel(); });
    if (!answer)
        throw std::runtime_error(error);
    co_return std::move(*answer);
}

// A policy match picks the server list by the index stored in `policy`. Otherwise the name goes to
// the plain nameservers.
const std::vector<DnsUpstreamPtr> &DnsResolver::servers_for(const std::string &name) const {
    if (auto policy = options_.policy.find(name))
        return options_.policy_servers[*policy];
    return options_.nameservers;
}

awaitable<DnsMessage> DnsResolver::fetch(const std::string &name, std::uint16_t type) {
    auto ex = co_await asio::this_coro::executor;
    DnsMessage query = make_dns_query(name, type, 0);
    bool address = type == dns_type::A || type == dns_type::AAAA;
    // Fallback only applies to address queries for names without a nameserver-policy entry.
    bool with_fallback = address && !options_.fallback.empty() && !options_.policy.find(name);
    if (!with_fallback) {
        auto race = start_race(servers_for(name), query, ex);
        co_return co_await finish_race(race, name);
    }
    if (options_.filter.fallback_only(name)) {
        auto race = start_race(options_.fallback, query, ex);
        co_return co_await finish_race(race, name);
    }
    // Both at once, so a distrusted primary answer costs no extra round trip.
    auto backup = start_race(options_.fallback, query, ex);
    // The primary answer stands only if it has addresses the filter accepts. A failure, NXDomain
    // or an address-less answer hands the decision to the backup race, and that race's error
    // propagates as it is.
    auto primary = start_race(options_.nameservers, query, ex);
    std::optional<DnsMessage> first;
    try {
        first = co_await finish_race(primary, name);
    } catch (const std::runtime_error &) {
        // The fallback answer decides.
    }
    if (first) {
        auto addresses = dns_answer_addresses(*first);
        if (!addresses.empty() && !options_.filter.rejects(addresses))
            co_return std::move(*first);
    }
    co_return co_await finish_race(backup, name);
}

// Only the first usable reply is kept, and later ones are dropped. Each failure adds "server:
// reason" to `errors`, joined by "; ".
awaitable<void> DnsResolver::race_one(std::shared_ptr<Race> race, DnsUpstreamPtr upstream,
                                      DnsMessage query, std::chrono::milliseconds timeout) {
    std::string failure;
    try {
        auto reply = co_await upstream->exchange(query, timeout);
        if (dns_reply_usable(reply)) {
            if (!race->settled) {
                race->answer = std::move(reply);
                race->settle();
            }
            co_return;
        }
        failure = upstream->describe() + " answered " + dns_rcode_text(reply.rcode());
    } catch (const std::exception &e) {
        failure = upstream->describe() + ": " + e.what();
    }
    race->errors += (race->errors.empty() ? "" : "; ") + failure;
    if (--race->pending == 0 && !race->settled)
        race->settle();
}

std::shared_ptr<DnsResolver::Race>
DnsResolver::start_race(const std::vector<DnsUpstreamPtr> &servers, const DnsMessage &query,
                        asio::any_io_executor ex) {
    // A little past the servers' own limit, so a server's timeout is reported as its own.
    auto race = std::make_shared<Race>(ex, std::chrono::steady_clock::now() + options_.timeout +
                                               std::chrono::milliseconds(100));
    race->pending = servers.size();
    // An empty list settles at once, so `finish_race` throws "no DNS server answered x: no server
    // configured" without waiting.
    if (servers.empty()) {
        race->errors = "no server configured";
        race->settle();
    }
    // The exchanges run detached. Each holds the `Race` by `shared_ptr`, so late replies after
    // `finish_race` returns still find it alive.
    for (const auto &upstream : servers)
        asio::co_spawn(ex, race_one(race, upstream, query, options_.timeout),
                       LogFailure(log_, "DNS query failed: "));
    return race;
}

awaitable<DnsMessage> DnsResolver::finish_race(std::shared_ptr<Race> race, std::string name) {
    // Waits until settle cancels the timer or the deadline passes.
    if (!race->settled) {
        race->settled_timer.expires_at(race->deadline);
        error_code ec;
        co_await race->settled_timer.async_wait(ec_awaitable(ec));
    }
    if (race->answer)
        co_return *race->answer;
    // Still unsettled at this point means the deadline passed while some server was still pending.
    if (!race->settled)
        throw std::runtime_error("no DNS server answered " + name + " in time");
    throw std::runtime_error("no DNS server answered " + name + ": " + race->errors);
}

awaitable<DnsMessage> DnsResolver::forward(DnsMessage query) {
    auto self = shared_from_this();
    // With no question the name is empty and `servers_for` looks up "". This path skips the cache,
    // flight sharing and fallback.
    std::string name = query.questions.empty() ? std::string() : dns_plain(query.questions[0].name);
    auto ex = co_await asio::this_coro::executor;
    auto race = self->start_race(self->servers_for(name), query, ex);
    auto reply = co_await self->finish_race(race, name);
    // Upstreams answer the query under their own checks, so the caller's id is restored here.
    reply.id = query.id;
    co_return reply;
}

namespace {

/// The addresses of a name's A and AAAA answers, IPv4 first; throws saying why there are
/// none: no such name, or a name without addresses.
std::vector<asio::ip::address> dns_lookup_addresses(const std::string &host,
                                                    const std::optional<DnsMessage> &a,
                                                    const std::optional<DnsMessage> &aaaa) {
    std::vector<asio::ip::address> out;
    // The A reply contributes only IPv4 addresses and the AAAA reply only IPv6. The family test
    // compares against which reply is being read.
    for (const auto *answer : {&a, &aaaa})
        if (*answer)
            for (const auto &ip : dns_answer_addresses(**answer))
                if (ip.is_v4() == (answer == &a))
                    out.push_back(ip);
    if (!out.empty())
        return out;
    // "No such name" needs every reply present to be NXDomain. For example, A NXDomain with AAAA
    // absent gives "no such name", while A NoError with no records gives "no address".
    bool no_name = (!a || a->rcode() == dns_rcode::NXDomain) &&
                   (!aaaa || aaaa->rcode() == dns_rcode::NXDomain);
    throw std::runtime_error("cannot resolve " + host +
                             (no_name ? ": no such name" : ": no address"));
}

} // namespace

awaitable<std::vector<asio::ip::address>> DnsResolver::lookup(const std::string &host) {
    std::string name = dns_plain(host);
    error_code ec;
    // A literal address is returned without any query.
    auto literal = asio::ip::make_address(name, ec);
    if (!ec)
        co_return std::vector{literal};
    if (options_.hosts)
        if (auto mapped = options_.hosts(name))
            co_return std::vector{*mapped};

    // Kept answers with addresses are read in place; anything else (a kept negative answer
    // too) goes the long way, which reads it from the cache when it is there.
    if (auto v4 = cache_.find_addresses(name, dns_type::A); v4 && !v4->empty()) {
        if (!options_.ipv6)
            co_return std::move(*v4);
        // With IPv6 on, the fast path needs a kept AAAA entry too, even an empty one. Otherwise
        // both types are queried below.
        if (auto v6 = cache_.find_addresses(name, dns_type::AAAA)) {
            v4->insert(v4->end(), v6->begin(), v6->end());
            co_return std::move(*v4);
        }
    }
    std::optional<DnsMessage> a, aaaa;
    std::string failure;
    // Only `std::runtime_error` is caught. With two queries in parallel, `failure` keeps whichever
    // failed last.
    auto ask = [this, &name, &failure](std::uint16_t type,
                                       std::optional<DnsMessage> &out) -> awaitable<void> {
        try {
            out = co_await query(name, type);
        } catch (const std::runtime_error &e) {
            failure = e.what();
        }
    };
    if (options_.ipv6) {
        TaskJoin join(co_await asio::this_coro::executor, log_, "DNS lookup failed: ");
        join.spawn([&ask, &a] { return ask(dns_type::A, a); });
        join.spawn([&ask, &aaaa] { return ask(dns_type::AAAA, aaaa); });
        co_await join.wait();
    } else {
        co_await ask(dns_type::A, a);
    }
    // A single successful reply is enough to go on. `dns_lookup_addresses` then says why no
    // addresses came back.
    if (!a && !aaaa)
        throw std::runtime_error("cannot resolve " + host + ": " + failure);
    co_return dns_lookup_addresses(host, a, aaaa);
}

} // namespace core
