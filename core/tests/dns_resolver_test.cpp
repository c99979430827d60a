// The DNS resolver against in-process fake servers: which server's answer is taken (first good
// one, policy, fallback filter), hosts, IPv6, the `dns` section's errors, and the cache.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "config/config_parser.h"
#include "dns/dns_config.h"
#include "dns/dns_listener.h"
#include "dns/dns_resolver.h"
#include "test_support.h"

namespace core {
namespace {

using namespace std::chrono_literals;
using Addresses = std::vector<asio::ip::address>;
using test::run_awaitable;

// Parses address text; the throwing form of make_address makes a mistyped address in a test table
// fail at once instead of becoming an empty address.
asio::ip::address ip(const char *text) {
    return asio::ip::make_address(text);
}

/// A DNS server answering from a table: a name's addresses (A and AAAA by family), or a code.
/// It can wait before answering, fail, or never answer (until the exchange's timeout).
class FakeUpstream final : public DnsUpstream {
public:
    // Answer replies from the table; Throw counts as answered and then throws; Silent waits out
    // the caller's timeout, throws and is never counted as answered; ServFail replies SERVFAIL for
    // every name.
    enum class Behaviour { Answer, Throw, Silent, ServFail };

    // The name is what describe() returns, and the resolver's errors quote it, as in "ns1:
    // connection refused" below.
    explicit FakeUpstream(std::string name, Behaviour behaviour = Behaviour::Answer,
                          std::chrono::milliseconds delay = 0ms)
        : name_(std::move(name)), behaviour_(behaviour), delay_(delay) {}

    // Appends to the host's entry, so repeated calls for one name add more addresses, while the
    // TTL is the one from the last call. Returns *this so calls can be chained.
    FakeUpstream &add(const std::string &host, std::vector<const char *> addresses,
                      std::uint32_t ttl = 300) {
        for (const char *a : addresses)
            table_[host].push_back(ip(a));
        ttls_[host] = ttl;
        return *this;
    }

    // Counts the question on entry, then copies the query into the coroutine frame before the
    // first suspension, because the reference parameter need not outlive the co_await.
    awaitable<DnsMessage> exchange(const DnsMessage &query,
                                   std::chrono::milliseconds timeout) override {
        ++asked;
        const DnsMessage sent = query;
        // The timer runs on the executor the exchange was started on, so waits here suspend
        // instead of blocking other lookups on the same context.
        asio::steady_timer wait(co_await asio::this_coro::executor);
        // The "timed out" text is what the resolver's error later reports for this server, e.g.
        // "ns1: timed out" in the only-silent case.
        if (behaviour_ == Behaviour::Silent) {
            wait.expires_after(timeout);
            co_await wait.async_wait(use_awaitable);
            throw std::runtime_error("timed out");
        }
        // The delay applies to Answer, Throw and ServFail alike, so a failing server can also be
        // made to fail late.
        if (delay_ > 0ms) {
            wait.expires_after(delay_);
            co_await wait.async_wait(use_awaitable);
        }
        // Counted before the Throw and ServFail branches, so answered also counts exchanges that
        // end in failure; only Silent ones never reach it.
        ++answered;
        if (behaviour_ == Behaviour::Throw)
            throw std::runtime_error("connection refused");
        if (behaviour_ == Behaviour::ServFail)
            co_return make_dns_reply(sent, dns_rcode::ServFail);
        // at(0) throws on a query with no question instead of reading past the end.
        const auto &q = sent.questions.at(0);
        auto it = table_.find(q.name);
        // An unknown name gets NXDomain plus an SOA with minimum 30, which the negative-cache test
        // relies on to find an authority record.
        if (it == table_.end()) {
            DnsMessage reply = make_dns_reply(sent, dns_rcode::NXDomain);
            reply.authority.push_back(soa_record(q.name, 30));
            co_return reply;
        }
        DnsMessage reply = make_dns_reply(sent);
        for (const auto &a : it->second)
            if (a.is_v4() == (q.type == dns_type::A))
                reply.answers.push_back(make_address_record(q.name, a, ttls_[q.name]));
        co_return reply;
    }
    // Returned by reference to the member, so it stays valid as long as the fake does.
    const std::string &describe() const override { return name_; }

    /// A negative answer's SOA: its TTL and MINIMUM both `minimum`.
    static DnsRecord soa_record(const std::string &zone, std::uint32_t minimum) {
        DnsRecord soa;
        soa.name = zone;
        soa.type = dns_type::SOA;
        soa.ttl = minimum;
        soa.data = {0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        // The minimum goes last, big-endian: 30 gives 0,0,0,30 and 86400 gives 0,1,81,128.
        for (int shift : {24, 16, 8, 0})
            soa.data.push_back(static_cast<std::uint8_t>(minimum >> shift));
        return soa;
    }

    // Counted on entry, so it includes silent exchanges still waiting; tests compare differences
    // of it to see which server a lookup reached.
    std::atomic<int> asked{0};
    std::atomic<int> answered{0}; ///< exchanges that ran to the end (not silent ones)

private:
    std::string name_;
    Behaviour behaviour_;
    std::chrono::milliseconds delay_;
    std::map<std::string, Addresses> table_;
    std::map<std::string, std::uint32_t> ttls_;
};

using FakePtr = std::shared_ptr<FakeUpstream>;

// Shared ownership lets a test keep the fake to read its counters after handing it to the
// resolver.
FakePtr fake(std::string name, FakeUpstream::Behaviour b = FakeUpstream::Behaviour::Answer,
             std::chrono::milliseconds delay = 0ms) {
    return std::make_shared<FakeUpstream>(std::move(name), b, delay);
}

// Builds the vector from the iterator range, converting each FakePtr to DnsUpstreamPtr.
std::vector<DnsUpstreamPtr> upstreams(std::initializer_list<FakePtr> list) {
    return {list.begin(), list.end()};
}

// One static logger serves every resolver in this file; its level is set to Silent on every call.
Logger &quiet_log() {
    static Logger log;
    log.set_level(LogLevel::Silent);
    return log;
}

std::shared_ptr<DnsResolver> make_resolver(DnsResolver::Options options) {
    return std::make_shared<DnsResolver>(std::move(options), quiet_log());
}

// Runs the lookup to completion; a failed lookup surfaces as the std::runtime_error the tests
// catch.
Addresses lookup(DnsResolver &resolver, const std::string &name) {
    return run_awaitable(resolver.lookup(name));
}

/// Which upstream answered: each fake answers the name with an address of its own.
TEST(DnsResolver, FirstGoodAnswerWinsAndNoServerBlocksTheOthers) {
    using B = FakeUpstream::Behaviour;
    struct Case {
        const char *what;
        std::vector<std::pair<B, std::chrono::milliseconds>> servers;
        const char *expected; ///< nullptr: the lookup fails
        const char *error_part = "";
    } cases[] = {
        {"fastest of two good", {{B::Answer, 200ms}, {B::Answer, 0ms}}, "192.0.2.2"},
        {"silent server is not waited for", {{B::Silent, 0ms}, {B::Answer, 20ms}}, "192.0.2.2"},
        {"failing server is skipped", {{B::Throw, 0ms}, {B::Answer, 30ms}}, "192.0.2.2"},
        {"SERVFAIL is no answer", {{B::ServFail, 0ms}, {B::Answer, 30ms}}, "192.0.2.2"},
        {"all fail: every reason",
         {{B::Throw, 0ms}, {B::ServFail, 0ms}},
         nullptr,
         "ns1: connection refused; ns2 answered SERVFAIL"},
        {"only silent: bounded", {{B::Silent, 0ms}}, nullptr, "ns1: timed out"},
    };
    // In "fastest of two good", ns1 answers .1 after 200ms and ns2 answers .2 at once; expecting
    // .2 shows the first good answer wins, not the first listed server.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FakePtr> fakes;
        DnsResolver::Options options;
        // Each silent exchange waits this long, so the all-silent case ends after about 300ms with
        // "ns1: timed out" instead of hanging.
        options.timeout = 300ms;
        for (std::size_t i = 0; i < c.servers.size(); ++i) {
            auto f = fake("ns" + std::to_string(i + 1), c.servers[i].first, c.servers[i].second);
            f->add("site.test", {i == 0 ? "192.0.2.1" : "192.0.2.2"});
            fakes.push_back(f);
            options.nameservers.push_back(f);
        }
        auto resolver = make_resolver(std::move(options));
        // A null expectation means the lookup must throw; returning at all is recorded as a
        // failure.
        if (!c.expected) {
            try {
                lookup(*resolver, "site.test");
                ADD_FAILURE() << "resolved";
            } catch (const std::runtime_error &e) {
                // The message must carry every server's reason, e.g. a Throw server and a ServFail
                // server give "ns1: connection refused; ns2 answered SERVFAIL".
                EXPECT_NE(std::string(e.what()).find(c.error_part), std::string::npos) << e.what();
            }
            continue;
        }
        EXPECT_EQ(lookup(*resolver, "site.test"), Addresses{ip(c.expected)});
    }
}

TEST(DnsResolver, SilentServerStillRunningWhenTheAnswerIsTaken) {
    auto silent = fake("silent", FakeUpstream::Behaviour::Silent);
    auto good = fake("good");
    good->add("site.test", {"192.0.2.9"});
    DnsResolver::Options options;
    options.nameservers = upstreams({silent, good});
    options.timeout = 30s; // were it waited for, the test would hang here for half a minute
    // The resolver is declared after io, so it is destroyed first.
    asio::io_context io;   // outlives nothing the resolver holds
    auto resolver = make_resolver(std::move(options));
    std::optional<Addresses> got;
    // Stays -1 if the lookup never completes, which the final check would catch.
    int silent_done_then = -1;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            got = co_await resolver->lookup("site.test");
            // Read right after the answer arrives; 0 here proves the lookup returned while the
            // silent exchange was still waiting on its 30s timer.
            silent_done_then = silent->answered;
            io.stop(); // leaves the silent exchange behind
        },
        asio::detached);
    // Returns as soon as io.stop() is called, leaving the 30s wait pending.
    io.run();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Addresses{ip("192.0.2.9")});
    // Exactly one question reached the silent server, so it was queried alongside the good one,
    // not skipped.
    EXPECT_EQ(silent->asked, 1);
    EXPECT_EQ(silent_done_then, 0);
}

/// A poisoned primary answers a blocked name with a domestic-looking address; the filter spots
/// it and the fallback's answer is taken.
TEST(DnsResolver, FallbackAnswerReplacesAPrimaryAnswerThatFailsTheFilter) {
    // Maps the two test ranges to country codes and everything else to "", which covers the
    // unknown-country and private-address cases.
    auto country = [](const asio::ip::address &a) -> std::string {
        auto text = a.to_string();
        if (text.starts_with("203.0.113."))
            return "CN";
        if (text.starts_with("198.51.100."))
            return "US";
        return "";
    };
    // primary_asked is false only where a domain pattern sends the name straight to the fallback.
    struct Case {
        const char *what;
        const char *primary; ///< nullptr: the primary fails
        bool geoip;
        std::vector<const char *> ranges;
        std::vector<const char *> domains;
        const char *expected;
        bool primary_asked = true;
    } cases[] = {
        {"domestic answer kept", "203.0.113.5", true, {}, {}, "203.0.113.5"},
        {"foreign answer replaced", "198.51.100.7", true, {}, {}, "192.0.2.200"},
        {"unknown country replaced", "192.0.2.77", true, {}, {}, "192.0.2.200"},
        {"private address kept", "10.1.2.3", true, {}, {}, "10.1.2.3"},
        {"geoip off keeps foreign", "198.51.100.7", false, {}, {}, "198.51.100.7"},
        {"address in ipcidr replaced", "203.0.113.5", false, {"203.0.113.0/28"}, {}, "192.0.2.200"},
        {"address outside ipcidr kept",
         "203.0.113.99",
         false,
         {"203.0.113.0/28"},
         {},
         "203.0.113.99"},
        {"primary failing", nullptr, true, {}, {}, "192.0.2.200"},
        {"filtered domain asks fallback only",
         "203.0.113.5",
         true,
         {},
         {"+.blocked.test"},
         "192.0.2.200",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A null primary address makes the primary throw, so the fallback's answer must be used.
        auto primary = fake("primary", c.primary ? FakeUpstream::Behaviour::Answer
                                                 : FakeUpstream::Behaviour::Throw);
        if (c.primary)
            primary->add("www.blocked.test", {c.primary});
        auto clean = fake("clean");
        clean->add("www.blocked.test", {"192.0.2.200"});
        std::vector<Cidr> ranges;
        for (const char *r : c.ranges)
            ranges.push_back(*Cidr::parse(r));
        DomainPatterns domains;
        for (const char *d : c.domains) {
            std::string error;
            // A rejected pattern fills error and stops this case at once.
            ASSERT_TRUE(domains.add(d, 0, error)) << error;
        }
        DnsResolver::Options options;
        options.nameservers = upstreams({primary});
        options.fallback = upstreams({clean});
        // The code is given as "cn" while the country function returns "CN", and the domestic case
        // still expects a match.
        options.filter = FallbackFilter(c.geoip, "cn", country, CidrSet(ranges), domains);
        auto resolver = make_resolver(std::move(options));
        EXPECT_EQ(lookup(*resolver, "www.blocked.test"), Addresses{ip(c.expected)});
        // Shows whether the primary was queried at all, as distinct from whose answer was kept.
        EXPECT_EQ(primary->asked > 0, c.primary_asked);
    }
}

TEST(DnsResolver, PolicyPicksServersByPattern) {
    // Position i in this list is also the index into policy_servers, so pattern i is served by
    // fake "policy" plus i.
    const char *patterns[] = {"exact.test", "*.one.test", "+.plus.test", ".sub.test", "b.test"};
    std::vector<FakePtr> policy;
    DnsResolver::Options options;
    for (std::size_t i = 0; i < std::size(patterns); ++i) {
        std::string error;
        // add fails and fills error on a pattern it rejects.
        ASSERT_TRUE(options.policy.add(patterns[i], i, error)) << error;
        auto f = fake(std::string("policy") + std::to_string(i));
        policy.push_back(f);
        // Each pattern gets a one-server list holding its own fake.
        options.policy_servers.push_back(upstreams({f}));
    }
    std::string error;
    // Index 0 reuses policy0's server list, so the case "x.one.test" expects server 0 instead of
    // the wildcard's 1.
    ASSERT_TRUE(options.policy.add("x.one.test", 0, error)); // an exact entry beats a wildcard
    auto fallback_ns = fake("default");
    options.nameservers = upstreams({fallback_ns});

    struct Case {
        const char *name;
        // From the cases: "*." matches one extra label only (y.one.test, not x.y.one.test or
        // one.test); "+." matches the name and any depth below; a leading "." matches names below
        // but not the name itself; "B.TEST." matching "b.test" shows case and a trailing dot are
        // ignored.
        int server; ///< index into policy; -1: the default nameserver
    } cases[] = {
        {"exact.test", 0},    {"www.exact.test", -1}, {"x.one.test", 0}, {"y.one.test", 1},
        {"x.y.one.test", -1}, {"one.test", -1},       {"plus.test", 2},  {"a.b.plus.test", 2},
        {"sub.test", -1},     {"deep.x.sub.test", 3}, {"B.TEST.", 4},    {"other.test", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every fake learns the name in the form it will appear in the question, so whichever
        // server is asked can answer and the lookup does not throw.
        for (auto &f : policy)
            f->add(DnsResolver::dns_plain(c.name), {"192.0.2.1"});
        fallback_ns->add(DnsResolver::dns_plain(c.name), {"192.0.2.1"});
        // Counts are taken before the lookup, so only this lookup's questions are compared.
        std::vector<int> before;
        for (auto &f : policy)
            before.push_back(f->asked);
        int default_before = fallback_ns->asked;
        // A fresh resolver from a copy of the options for each case, so no answer cached in an
        // earlier case hides a question.
        auto resolver = make_resolver(DnsResolver::Options(options));
        lookup(*resolver, c.name);
        // Only the chosen server may see a question, exactly one, and all others none.
        for (std::size_t i = 0; i < policy.size(); ++i)
            EXPECT_EQ(policy[i]->asked - before[i], static_cast<int>(i) == c.server ? 1 : 0)
                << "policy server " << i;
        EXPECT_EQ(fallback_ns->asked - default_before, c.server == -1 ? 1 : 0);
    }
}

TEST(DnsResolver, HostsComeFirstWhenUsed) {
    for (bool use_hosts : {true, false}) {
        SCOPED_TRACE(use_hosts);
        auto ns = fake("ns");
        ns->add("mapped.test", {"192.0.2.50"});
        // Holds an exact mapping and a "+." wildcard mapping.
        HostResolver hosts({{"mapped.test", "10.0.0.1"}, {"+.wild.test", "10.0.0.2"}}, false);
        DnsResolver::Options options;
        options.nameservers = upstreams({ns});
        // When set, the hook is consulted before any nameserver; the expected ns->asked of 0 shows
        // the server is never reached for a mapped name.
        if (use_hosts)
            options.hosts = [hosts](const std::string &name) { return hosts.lookup_hosts(name); };
        auto resolver = make_resolver(std::move(options));
        EXPECT_EQ(lookup(*resolver, "mapped.test"),
                  Addresses{ip(use_hosts ? "10.0.0.1" : "192.0.2.50")});
        EXPECT_EQ(ns->asked, use_hosts ? 0 : 1);
        if (use_hosts) {
            // query() applies hosts as well, and the "+.wild.test" entry also covers
            // "x.wild.test".
            auto reply = run_awaitable(resolver->query("x.wild.test", dns_type::A));
            EXPECT_EQ(dns_answer_addresses(reply), Addresses{ip("10.0.0.2")});
        }
    }
}

TEST(DnsResolver, Ipv6OffSendsNoAaaaQueryAndDropsAaaaRecords) {
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6);
        auto ns = fake("ns");
        ns->add("dual.test", {"192.0.2.1", "2001:db8::1"});
        DnsResolver::Options options;
        options.nameservers = upstreams({ns});
        options.ipv6 = ipv6;
        auto resolver = make_resolver(std::move(options));

        // Addresses come back IPv4 first, then IPv6.
        Addresses expected{ip("192.0.2.1")};
        if (ipv6)
            expected.push_back(ip("2001:db8::1"));
        EXPECT_EQ(lookup(*resolver, "dual.test"), expected);
        // With IPv6 on a lookup sends both an A and an AAAA question (2), with it off only the A
        // question (1).
        EXPECT_EQ(ns->asked, ipv6 ? 2 : 1);

        // Asking for AAAA directly while IPv6 is off still gives NoError, with no records and no
        // question sent; with it on the answer comes from the cache.
        auto aaaa = run_awaitable(resolver->query("dual.test", dns_type::AAAA));
        EXPECT_EQ(aaaa.rcode(), dns_rcode::NoError);
        EXPECT_EQ(aaaa.answers.size(), ipv6 ? 1u : 0u);
        EXPECT_EQ(ns->asked, ipv6 ? 2 : 1); // cached, or never asked
    }
}

TEST(DnsResolver, CachesAnswersAndSharesOneQueryBetweenConcurrentLookups) {
    // The 50ms delay keeps the first exchange open while the other lookups start, so they can join
    // it.
    auto ns = fake("ns", FakeUpstream::Behaviour::Answer, 50ms);
    ns->add("busy.test", {"192.0.2.3"});
    DnsResolver::Options options;
    options.nameservers = upstreams({ns});
    auto resolver = make_resolver(std::move(options));

    asio::io_context io;
    int resolved = 0;
    for (int i = 0; i < 20; ++i)
        asio::co_spawn(
            io,
            [&]() -> awaitable<void> {
                auto got = co_await resolver->lookup(i % 2 ? "busy.test" : "BUSY.test.");
                // Counts lookups that got exactly the expected address; all 20 must.
                resolved += got == Addresses{ip("192.0.2.3")};
            },
            asio::detached);
    io.run();
    EXPECT_EQ(resolved, 20);
    // One question for 20 lookups, so concurrent lookups share a single exchange.
    EXPECT_EQ(ns->asked, 1);

    lookup(*resolver, "busy.test");
    // The second lookup is served from the cache.
    EXPECT_EQ(ns->asked, 1);
    // Drops the cached entry, so the next lookup asks the server again.
    resolver->forget("busy.test");
    lookup(*resolver, "busy.test");
    EXPECT_EQ(ns->asked, 2);
}

TEST(DnsResolver, NegativeAnswersAreCachedAndReported) {
    auto ns = fake("ns");
    DnsResolver::Options options;
    options.nameservers = upstreams({ns});
    auto resolver = make_resolver(std::move(options));
    for (int round = 0; round < 2; ++round) {
        try {
            // Both rounds fail with "no such name"; asked staying at 1 shows the second failure
            // came from the cache.
            lookup(*resolver, "missing.test");
            ADD_FAILURE() << "resolved";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find("no such name"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ns->asked, 1);
    // query() returns the cached NXDomain reply itself instead of throwing.
    auto reply = run_awaitable(resolver->query("missing.test", dns_type::A));
    EXPECT_EQ(reply.rcode(), dns_rcode::NXDomain);
    ASSERT_EQ(reply.authority.size(), 1u); // the SOA goes along, so clients cache it too
}

/// A lookup hook answering every name with one address and counting what it forgot.
class TableLookup final : public NameLookup {
public:
    explicit TableLookup(const char *address) : address_(ip(address)) {}
    // Gives the same single address whatever the name.
    awaitable<Addresses> lookup(const std::string &) override { co_return Addresses{address_}; }
    // Records names in call order so the test can see which lookup was told to forget.
    void forget(const std::string &host) override { forgotten.push_back(host); }
    std::vector<std::string> forgotten;

private:
    asio::ip::address address_;
};

TEST(HostResolverHook, NamesAndNodeServersGoToTheirOwnLookups) {
    auto names = std::make_shared<TableLookup>("192.0.2.10");
    auto servers = std::make_shared<TableLookup>("192.0.2.20");
    struct Case {
        const char *what;
        bool with_servers;
        const char *for_names;
        const char *for_servers;
    } cases[] = {
        {"proxy-server-nameserver given", true, "192.0.2.10", "192.0.2.20"},
        {"without it nodes use the dns resolver", false, "192.0.2.10", "192.0.2.10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The hook replaces hosts too: it applies them itself when use-hosts says so.
        HostResolver resolver({{"hosted.test", "10.0.0.1"}}, false);
        resolver.use_lookup(names, c.with_servers ? servers : nullptr);
        EXPECT_EQ(run_awaitable(resolver.resolve("hosted.test")), Addresses{ip(c.for_names)});
        EXPECT_EQ(run_awaitable(resolver.servers().resolve("node.test")),
                  Addresses{ip(c.for_servers)});
        // An address literal comes back as itself, not the hook's 192.0.2.10.
        EXPECT_EQ(run_awaitable(resolver.resolve("192.0.2.99")), Addresses{ip("192.0.2.99")});
    }
    HostResolver resolver({}, false);
    resolver.use_lookup(names, servers);
    // Each forget goes to its own lookup: the plain one to names, the servers() one to servers.
    resolver.forget("a.test");
    resolver.servers().forget("node.test");
    EXPECT_EQ(names->forgotten, std::vector<std::string>{"a.test"});
    EXPECT_EQ(servers->forgotten, std::vector<std::string>{"node.test"});

    // IPv6 off at the top level drops what the hook found of it.
    auto v6 = std::make_shared<TableLookup>("2001:db8::1");
    resolver.use_lookup(v6, nullptr);
    // The hook answers only 2001:db8::1, so nothing is left after the drop and resolve throws.
    EXPECT_THROW(run_awaitable(resolver.resolve("v6.test")), std::runtime_error);
}

/// What the local DNS server makes of a message before any server is asked.
TEST(DnsListener, AnswersMalformedAndOversizedQueriesAtOnce) {
    auto ns = fake("ns");
    DnsResolver::Options options;
    options.nameservers = upstreams({ns});
    auto resolver = make_resolver(std::move(options));
    // 40 addresses: more than a 512-byte UDP reply holds.
    DnsMessage big = make_dns_reply(make_dns_query("big.test", dns_type::A, 1));
    for (int i = 0; i < 40; ++i)
        big.answers.push_back(make_address_record(
            "big.test", asio::ip::address_v4(0xc0000200u + static_cast<unsigned>(i)), 300));
    // Stored straight into the cache, so begin can answer it without asking ns.
    resolver->cache().store("big.test", dns_type::A, big);

    auto wire_of = [](DnsMessage m) { return serialize_dns_message(m); };
    DnsMessage two = make_dns_query("a.test", dns_type::A, 7);
    // A second copy of the same question makes a two-question message, which gets FormErr.
    two.questions.push_back(two.questions.front());
    DnsMessage notify = make_dns_query("a.test", dns_type::A, 8);
    notify.flags |= 4 << 11; // opcode NOTIFY
    // A reply, not a query, is expected to be dropped without any answer.
    DnsMessage answer = make_dns_reply(make_dns_query("a.test", dns_type::A, 9));
    std::vector<std::uint8_t> garbage = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0xc0};

    struct Case {
        const char *what;
        std::vector<std::uint8_t> wire;
        // 512 stands for a UDP reply limit and 65535 for TCP in the cases below.
        std::size_t limit;
        bool replied;
        std::uint8_t rcode = dns_rcode::NoError;
        bool truncated = false;
        std::size_t answers = 0;
    } cases[] = {
        {"too short for a header", {0x12, 0x34, 0x01}, 512, false},
        {"a response, not a query", wire_of(answer), 512, false},
        {"unreadable question", garbage, 512, true, dns_rcode::FormErr},
        {"two questions", wire_of(two), 512, true, dns_rcode::FormErr},
        {"not a standard query", wire_of(notify), 512, true, dns_rcode::NotImp},
        {"cached answer too large for UDP", wire_of(make_dns_query("big.test", dns_type::A, 10)),
         512, true, dns_rcode::NoError, true, 0},
        {"the same over TCP", wire_of(make_dns_query("big.test", dns_type::A, 11)), 65535, true,
         dns_rcode::NoError, false, 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // begin gives either bytes to send back now or a DnsMessage still to be sent to the
        // servers.
        auto started = DnsListener::begin(*resolver, c.wire, c.limit);
        auto *reply = std::get_if<std::vector<std::uint8_t>>(&started);
        // Every case here must be settled locally; an empty vector means the message is dropped
        // with no reply.
        ASSERT_TRUE(reply) << "sent on to the servers";
        EXPECT_EQ(!reply->empty(), c.replied);
        if (reply->empty())
            continue;
        // A truncated UDP reply must still fit the limit: for "big.test" the cases expect the TC
        // bit and zero answers at 512, all 40 answers at 65535.
        EXPECT_LE(reply->size(), c.limit);
        EXPECT_EQ((*reply)[0], c.wire[0]); // the query's id
        EXPECT_EQ((*reply)[1], c.wire[1]);
        // The low four bits of the fourth header byte hold the response code.
        EXPECT_EQ((*reply)[3] & 0x0f, c.rcode);
        // Bit 0x02 of the third header byte is the truncation flag.
        EXPECT_EQ(((*reply)[2] & 0x02) != 0, c.truncated);
        if (c.rcode == dns_rcode::NoError)
            EXPECT_EQ(parse_dns_message(*reply).answers.size(), c.answers);
    }
    // A name not kept goes on to the servers.
    auto fresh = serialize_dns_message(make_dns_query("new.test", dns_type::A, 12));
    // A name not in the cache comes back as a DnsMessage to forward, and begin itself asks no
    // server.
    EXPECT_TRUE(std::holds_alternative<DnsMessage>(DnsListener::begin(*resolver, fresh, 512)));
    EXPECT_EQ(ns->asked, 0);
}

// The cache on its own, on a clock the test moves.
struct CacheClock {
    // Starts at the clock's zero time point; tests move it forward by hand.
    DnsCache::Clock::time_point now{};
    DnsCache make(std::size_t capacity = 100) {
        DnsCache::Options o;
        o.capacity = capacity;
        o.min_ttl = 5s;
        o.max_ttl = 3600s;
        o.max_negative_ttl = 300s;
        // The lambda captures this, so the CacheClock must outlive any cache it makes.
        o.now = [this] { return now; };
        return DnsCache(o);
    }
};

DnsMessage answer(const std::string &name, std::uint32_t ttl, const char *address = "192.0.2.1") {
    DnsMessage query = make_dns_query(name, dns_type::A, 1);
    DnsMessage reply = make_dns_reply(query);
    reply.answers.push_back(make_address_record(name, ip(address), ttl));
    return reply;
}

TEST(DnsCache, KeepsAnswersForTheirTtlWithinFloorAndCeiling) {
    struct Case {
        const char *what;
        DnsMessage reply;
        std::chrono::seconds kept;
    } cases[] = {
        {"ttl as given", answer("a.test", 60), 60s},
        {"short ttl raised to the floor", answer("a.test", 1), 5s},
        {"long ttl cut to the ceiling", answer("a.test", 86400 * 7), 3600s},
        {"negative by the SOA minimum",
         [] {
             // NXDomain with an SOA minimum of 30 is kept 30s, inside both the 5s floor and the
             // 300s negative ceiling.
             DnsMessage m =
                 make_dns_reply(make_dns_query("a.test", dns_type::A, 1), dns_rcode::NXDomain);
             m.authority.push_back(FakeUpstream::soa_record("test", 30));
             return m;
         }(),
         30s},
        {"negative without SOA: the floor",
         make_dns_reply(make_dns_query("a.test", dns_type::A, 1)), 5s},
        {"negative SOA capped",
         [] {
             // A NoError reply with no answers but an SOA of 86400 is kept 300s, the negative
             // ceiling, not the 3600s answer ceiling.
             DnsMessage m = make_dns_reply(make_dns_query("a.test", dns_type::A, 1));
             m.authority.push_back(FakeUpstream::soa_record("test", 86400));
             return m;
         }(),
         300s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CacheClock clock;
        auto cache = clock.make();
        // Stored as "A.test" and found as "a.test", so lookups ignore case.
        cache.store("A.test", dns_type::A, c.reply);
        // One second before expiry: a 60s answer is read at 59s.
        clock.now += c.kept - 1s;
        auto kept = cache.find("a.test", dns_type::A);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->rcode(), c.reply.rcode());
        EXPECT_EQ(kept->answers.size(), c.reply.answers.size());
        for (const auto &r : kept->answers) {
            // TTLs are rewritten to the time left: 60 minus 59 gives 1.
            EXPECT_EQ(r.ttl, 1u); // what is left
            EXPECT_EQ(r.name, "a.test");
        }
        // The record type is part of the key, so an AAAA lookup misses.
        EXPECT_FALSE(cache.find("a.test", dns_type::AAAA));
        clock.now += 1s;
        // At exactly the kept time the entry is gone, and the test expects the cache to count zero
        // entries after this.
        EXPECT_FALSE(cache.find("a.test", dns_type::A));
        EXPECT_EQ(cache.size(), 0u);
    }
}

TEST(DnsCache, KeepsCnameChainsAndRefusesFailures) {
    CacheClock clock;
    auto cache = clock.make();
    DnsMessage reply = make_dns_reply(make_dns_query("www.test", dns_type::A, 1));
    DnsRecord cname;
    cname.name = "www.test";
    cname.type = dns_type::CNAME;
    cname.ttl = 100;
    cname.data = {4, 'e', 'd', 'g', 'e', 4, 't', 'e', 's', 't', 0};
    reply.answers.push_back(cname);
    reply.answers.push_back(make_address_record("edge.test", ip("192.0.2.8"), 50));
    cache.store("www.test", dns_type::A, reply);
    auto kept = cache.find("www.test", dns_type::A);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->answers.size(), 2u);
    // The CNAME record's data is kept byte for byte.
    EXPECT_EQ(kept->answers[0].data, cname.data);
    EXPECT_EQ(kept->answers[1].name, "edge.test");
    EXPECT_EQ(kept->answers[1].ttl, 50u); // the chain lives as long as its shortest record
    // Only the address records are returned; the CNAME is left out.
    EXPECT_EQ(cache.find_addresses("www.test", dns_type::A), Addresses{ip("192.0.2.8")});

    // Neither SERVFAIL nor REFUSED is stored.
    for (auto rcode : {dns_rcode::ServFail, dns_rcode::Refused}) {
        cache.store("bad.test", dns_type::A,
                    make_dns_reply(make_dns_query("bad.test", dns_type::A, 1), rcode));
        EXPECT_FALSE(cache.find("bad.test", dns_type::A));
    }
}

TEST(DnsCache, DropsTheLeastRecentlyUsedWhenFull) {
    CacheClock clock;
    // Room for three entries only.
    auto cache = clock.make(3);
    for (const char *name : {"a.test", "b.test", "c.test"})
        cache.store(name, dns_type::A, answer(name, 300));
    EXPECT_TRUE(cache.find("a.test", dns_type::A)); // a is now the most recent
    cache.store("d.test", dns_type::A, answer("d.test", 300));
    EXPECT_EQ(cache.size(), 3u);
    // b.test was the least recently used once a.test had been read, so d.test pushed it out.
    EXPECT_FALSE(cache.find("b.test", dns_type::A));
    for (const char *name : {"a.test", "c.test", "d.test"})
        EXPECT_TRUE(cache.find(name, dns_type::A)) << name;
    // Storing a kept name again replaces it instead of taking room.
    cache.store("a.test", dns_type::A, answer("a.test", 300, "192.0.2.99"));
    EXPECT_EQ(cache.size(), 3u);
    // The stored address is the new one, not the first 192.0.2.1.
    EXPECT_EQ(cache.find_addresses("a.test", dns_type::A), Addresses{ip("192.0.2.99")});
}

/// The `dns` section: a wrong one names key and line and leaves the document loading.
TEST(DnsSettings, ReadsTheSectionAndNamesEachFault) {
    auto read = [](const std::string &section, std::vector<std::string> &errors) {
        Config c = ConfigParser::parse_text("mixed-port: 7890\n" + section);
        return read_dns_settings(c.dns, errors);
    };
    std::vector<std::string> errors;
    auto good = read("dns:\n"
                     "  enable: true\n"
                     "  listen: 127.0.0.1:1053\n"
                     "  default-nameserver: [223.5.5.5]\n"
                     "  nameserver: [udp://119.29.29.29, 'tls://dns.example:853']\n"
                     "  fallback: ['https://dns.example/dns-query']\n"
                     "  fallback-filter: {geoip: true, geoip-code: cn, ipcidr: [240.0.0.0/4],"
                     " domain: ['+.google.com']}\n"
                     "  nameserver-policy:\n"
                     "    '+.corp.test': 10.0.0.53\n"
                     "    'a.test,b.test': [1.1.1.1, 8.8.8.8]\n"
                     "    'geosite:cn': 114.114.114.114\n"
                     "  enhanced-mode: fake-ip\n"
                     "  fake-ip-range: 198.18.0.1/16\n",
                     errors);
    ASSERT_TRUE(good) << (errors.empty() ? "" : errors.front());
    EXPECT_EQ(good->listen->second, 1053);
    EXPECT_EQ(good->nameserver.size(), 2u);
    // The geoip code is kept upper-cased: "cn" becomes "CN".
    EXPECT_EQ(good->filter_geoip_code, "CN");
    // Entries in order: '+.corp.test', 'a.test', 'b.test', 'geosite:cn', so index 2 is b.test with
    // its two servers.
    EXPECT_EQ(good->nameserver_policy.size(), 4u); // the comma-joined key gives two
    EXPECT_EQ(good->nameserver_policy[2].pattern, "b.test");
    EXPECT_EQ(good->nameserver_policy[2].servers.size(), 2u);
    EXPECT_TRUE(good->fake_ip);

    struct Case {
        const char *what;
        std::string section;
        std::string error; ///< a part of the first error
    } faults[] = {
        {"name in default-nameserver",
         "dns:\n  enable: true\n  default-nameserver: [dns.example]\n  nameserver: [1.1.1.1]\n",
         "key 'dns.default-nameserver' at line 4: 'dns.example' names its server"},
        {"no nameserver", "dns:\n  enable: true\n", "key 'dns.nameserver' at line 3"},
        {"bad range",
         "dns:\n  enable: true\n  nameserver: [1.1.1.1]\n  fallback-filter:\n"
         "    ipcidr: [300.1.0.0/8]\n",
         "key 'dns.fallback-filter.ipcidr' at line 6"},
        {"bad mode", "dns:\n  enable: true\n  nameserver: [1.1.1.1]\n  enhanced-mode: magic\n",
         "key 'dns.enhanced-mode' at line 5"},
        {"bad listen", "dns:\n  enable: true\n  nameserver: [1.1.1.1]\n  listen: nowhere\n",
         "key 'dns.listen' at line 5"},
        {"bad shape", "dns:\n  enable: true\n  nameserver: {a: b}\n", "key 'nameserver' at line 4"},
        {"bad policy pattern",
         "dns:\n  enable: true\n  nameserver: [1.1.1.1]\n  nameserver-policy:\n    'a b': "
         "1.1.1.1\n",
         "key 'dns.nameserver-policy' at line 6"},
    };
    for (const auto &c : faults) {
        SCOPED_TRACE(c.what);
        errors.clear();
        EXPECT_FALSE(read(c.section, errors));
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.front().find(c.error), std::string::npos) << errors.front();
    }
    // Servers documents list beside usable ones (the system's, DHCP's, QUIC) and rule-set
    // policies are left out with a notice; the section stays in use while a nameserver is left.
    errors.clear();
    auto mixed = read("dns:\n  enable: true\n"
                      "  default-nameserver: [system, 223.5.5.5]\n"
                      "  nameserver: ['dhcp://en0', 'quic://dns.example', 1.1.1.1]\n"
                      "  nameserver-policy:\n"
                      "    'rule-set:cn_domain': 114.114.114.114\n"
                      "    '+.corp.test': system\n",
                      errors);
    ASSERT_TRUE(mixed) << (errors.empty() ? "" : errors.front());
    EXPECT_EQ(mixed->default_nameserver.size(), 1u);
    EXPECT_EQ(mixed->nameserver.size(), 1u);
    EXPECT_TRUE(mixed->nameserver_policy.empty());
    ASSERT_EQ(mixed->skipped.size(), 5u);
    EXPECT_NE(mixed->skipped[1].find("dns.nameserver at line 5: 'dhcp://en0' is skipped"),
              std::string::npos)
        << mixed->skipped[1];
    errors.clear();
    // With every nameserver skipped, the section is rejected instead of loaded empty.
    EXPECT_FALSE(read("dns:\n  enable: true\n  nameserver: ['dhcp://en0', system]\n", errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("none of its servers can be used"), std::string::npos)
        << errors.front();
    errors.clear();
    // A disabled section gives no settings and reports no error.
    EXPECT_FALSE(read("dns:\n  enable: false\n  nameserver: [1.1.1.1]\n", errors));
    EXPECT_TRUE(errors.empty());
}

} // namespace
} // namespace core
