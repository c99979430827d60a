// Name resolution: what is kept and for how long, lookups shared between callers, and lookups
// that must not wait for each other.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "test_support.h"
#include "transport/host_resolver.h"

namespace core {
namespace {

using Addresses = NameCache::Addresses;
using namespace std::chrono_literals;
using test::run_awaitable;

asio::ip::address ip(const char *text) {
    return asio::ip::make_address(text);
}

/// A lookup that answers from a table and counts what it was asked, on a clock the test moves.
struct FakeSystem {
    std::map<std::string, Addresses> answers;
    std::map<std::string, int> asked;
    std::mutex mutex;
    NameCache::Clock::time_point now{};

    // Each cache built here calls back into this object through the captured pointer, so the
    // FakeSystem must outlive every cache it hands out; capacity defaults to 4096 answers.
    std::shared_ptr<NameCache> cache(std::size_t capacity = 4096) {
        NameCache::Options options;
        // Counts every call before answering, so a test can tell a cache hit (count unchanged)
        // from a fresh lookup; an unknown name throws the same text the tests later expect as the
        // error.
        options.lookup = [this](const std::string &name) {
            // The lookup may run on threads of the cache's own, so the maps are read and written
            // only under the lock.
            std::lock_guard lock(mutex);
            ++asked[name];
            auto it = answers.find(name);
            if (it == answers.end())
                throw std::runtime_error("Name or service not known");
            return it->second;
        };
        // Sixty seconds, so 59 s after a lookup the answer is still kept and at 60 s it is gone,
        // as the next test checks.
        options.keep = 60s;
        options.capacity = capacity;
        // The cache reads time only through this, so tests move time by adding to `now` instead of
        // sleeping.
        options.now = [this] { return now; };
        return std::make_shared<NameCache>(options);
    }
};

TEST(NameCache, KeepsAnswersForAMinuteWhateverTheCase) {
    FakeSystem system;
    system.answers["example.test"] = {ip("192.0.2.1")};
    auto cache = system.cache();

    EXPECT_FALSE(cache->find("example.test"));
    EXPECT_EQ(cache->resolve("example.test").addresses, Addresses{ip("192.0.2.1")});
    // Same answer with one lookup in all: names differing only in case share an entry.
    EXPECT_EQ(cache->resolve("Example.TEST").addresses, Addresses{ip("192.0.2.1")});
    system.now += 59s;
    ASSERT_TRUE(cache->find("example.test"));
    EXPECT_EQ(cache->find("example.test")->addresses, Addresses{ip("192.0.2.1")});
    EXPECT_EQ(system.asked["example.test"], 1);

    system.now += 1s;
    // Changing the table only after expiry proves the next resolve really asks again rather than
    // reusing the old answer.
    system.answers["example.test"] = {ip("192.0.2.2")};
    EXPECT_FALSE(cache->find("example.test"));
    EXPECT_EQ(cache->resolve("example.test").addresses, Addresses{ip("192.0.2.2")});
    EXPECT_EQ(system.asked["example.test"], 2);
}

TEST(NameCache, FailuresAreKeptForSecondsAndForgottenNamesAskedAgain) {
    FakeSystem system;
    system.answers["empty.test"] = {};
    system.answers["moved.test"] = {ip("192.0.2.1")};
    auto cache = system.cache();

    struct Case {
        const char *name;
        const char *error;
    } failures[] = {{"missing.test", "Name or service not known"}, {"empty.test", "no address"}};
    for (const auto &c : failures) {
        // Failures are kept for a shorter spell: at 0 s the name is asked, at 4 s the failure is
        // still kept, at 5 s it is asked again, two lookups per name.
        for (auto wait : {0s, 4s, 1s}) { // asked, kept (4 s later), asked again (5 s later)
            system.now += wait;
            auto answer = cache->resolve(c.name);
            EXPECT_TRUE(answer.addresses.empty()) << c.name;
            EXPECT_EQ(answer.error, c.error) << c.name;
        }
        EXPECT_EQ(system.asked[c.name], 2) << c.name;
    }

    cache->resolve("moved.test");
    system.answers["moved.test"] = {ip("192.0.2.9")};
    // Forgetting also ignores case, and makes the next resolve ask at once although the minute has
    // not passed.
    cache->forget("MOVED.test");
    EXPECT_EQ(cache->resolve("moved.test").addresses, Addresses{ip("192.0.2.9")});
}

TEST(NameCache, AFullCacheDropsTheAnswerThatExpiresFirst) {
    FakeSystem system;
    for (const char *name : {"a.test", "b.test", "c.test"})
        system.answers[name] = {ip("192.0.2.1")};
    auto cache = system.cache(2);

    // With capacity 2 and every answer kept 60 s, a.test (t=0) expires before b.test (t=1) and
    // c.test (t=2), so adding c.test drops a.test.
    cache->resolve("a.test");
    system.now += 1s;
    cache->resolve("b.test");
    system.now += 1s;
    cache->resolve("c.test");
    EXPECT_FALSE(cache->find("a.test"));
    EXPECT_TRUE(cache->find("b.test"));
    EXPECT_TRUE(cache->find("c.test"));
}

TEST(NameCache, CallersAskingForANameBeingLookedUpShareItsAnswer) {
    std::atomic<int> lookups{0};
    std::promise<void> started;
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    NameCache::Options options;
    options.lookup = [&](const std::string &) {
        // Only the first lookup signals `started`, so the other callers begin while that lookup is
        // still blocked on the gate.
        if (lookups++ == 0)
            started.set_value();
        opened.wait();
        return Addresses{ip("192.0.2.7")};
    };
    NameCache cache(options);

    std::vector<std::future<NameCache::Answer>> callers;
    callers.push_back(std::async(std::launch::async, [&] { return cache.resolve("busy.test"); }));
    // Waiting here guarantees the three later callers arrive while the first lookup is in flight;
    // the single lookup counted below shows they joined it.
    started.get_future().wait();
    for (int i = 0; i < 3; ++i)
        callers.push_back(
            std::async(std::launch::async, [&] { return cache.resolve("busy.test"); }));
    std::this_thread::sleep_for(50ms); // let them queue behind the lookup (or find it done)
    gate.set_value();
    for (auto &caller : callers)
        EXPECT_EQ(caller.get().addresses, Addresses{ip("192.0.2.7")});
    EXPECT_EQ(lookups, 1);
}

TEST(HostResolver, ASlowNameHoldsUpNoOther) {
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    NameCache::Options options;
    // The slow name waits up to 10 s for the fast one to finish; if lookups ran one after another
    // it would throw instead, and slow.test would never reach `finished`.
    options.lookup = [opened](const std::string &name) {
        if (name == "slow.test" && opened.wait_for(10s) != std::future_status::ready)
            throw std::runtime_error("the other lookup never finished");
        return Addresses{ip(name == "slow.test" ? "192.0.2.1" : "192.0.2.2")};
    };
    // No hosts entries and IPv6 off; the cache is shared so both coroutines go through the same
    // lookup function.
    HostResolver resolver({}, false, std::make_shared<NameCache>(options));

    asio::io_context io;
    std::vector<std::string> finished;
    auto resolve = [&](std::string name) -> awaitable<void> {
        auto found = co_await resolver.resolve(name);
        EXPECT_FALSE(found.empty()) << name;
        finished.push_back(name);
        if (name == "fast.test")
            gate.set_value();
    };
    asio::co_spawn(io, resolve("slow.test"), asio::detached);
    asio::co_spawn(io, resolve("fast.test"), asio::detached);
    io.run();
    EXPECT_EQ(finished, (std::vector<std::string>{"fast.test", "slow.test"}));
}

TEST(HostResolver, LiteralsAndHostsComeFirstAndIpv6CanBeOff) {
    FakeSystem system;
    system.answers["dual.test"] = {ip("2001:db8::1"), ip("192.0.2.1")};
    system.answers["v6only.test"] = {ip("2001:db8::2")};
    system.answers["mapped.test"] = {ip("192.0.2.50")};
    auto cache = system.cache();
    // The first argument maps names to fixed addresses and the second turns IPv6 answers on; both
    // resolvers share one cache.
    HostResolver v4({{"mapped.test", "10.0.0.1"}}, false, cache);
    HostResolver dual({}, true, cache);

    EXPECT_EQ(run_awaitable(v4.resolve("192.0.2.99")), Addresses{ip("192.0.2.99")});
    EXPECT_EQ(run_awaitable(v4.resolve("mapped.test")), Addresses{ip("10.0.0.1")});
    EXPECT_EQ(run_awaitable(v4.resolve("dual.test")), Addresses{ip("192.0.2.1")});
    EXPECT_EQ(run_awaitable(dual.resolve("dual.test")),
              (Addresses{ip("2001:db8::1"), ip("192.0.2.1")}));
    try {
        run_awaitable(v4.resolve("v6only.test"));
        FAIL() << "an IPv6 answer came through with IPv6 off";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "cannot resolve v6only.test: no usable address");
    }
    try {
        run_awaitable(v4.resolve("missing.test"));
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "cannot resolve missing.test: Name or service not known");
    }
    // Literals and hosts entries are answered without a lookup, and dual.test is looked up once
    // for both resolvers through the shared cache.
    EXPECT_EQ(system.asked["mapped.test"], 0);
    EXPECT_EQ(system.asked["dual.test"], 1);
}

TEST(HostResolver, AnswerThatCannotBeReachedIsAskedForAgain) {
    test::Origin origin;
    FakeSystem system;
    system.answers["up.test"] = {ip("127.0.0.1")};
    system.answers["down.test"] = {ip("127.0.0.1")};
    HostResolver resolver({}, false, system.cache());
    // A port with nothing listening, so each connect to down.test fails.
    const std::uint16_t closed = test::free_port();

    auto reaches = [&resolver](std::string host, std::uint16_t port) -> awaitable<bool> {
        try {
            // A failed connect throws, with a 2 s bound, and counts as unreachable.
            co_await connect_tcp(resolver, host, port, 2s);
            co_return true;
        } catch (const std::runtime_error &) {
            co_return false;
        }
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_TRUE(run_awaitable(reaches("up.test", origin.port())));
        EXPECT_FALSE(run_awaitable(reaches("down.test", closed)));
    }
    // up.test's answer worked and stays cached across both attempts, while down.test's answer that
    // could not be reached is forgotten and looked up again.
    EXPECT_EQ(system.asked["up.test"], 1);
    EXPECT_EQ(system.asked["down.test"], 2);
}

TEST(NameCache, SystemLookupFindsLocalhost) {
    // Uses the machine's real resolver, so only loopback addresses are checked, not their number
    // or order.
    auto found = NameCache::system_lookup("localhost");
    ASSERT_FALSE(found.empty());
    for (const auto &a : found)
        EXPECT_TRUE(a.is_loopback()) << a.to_string();
}

} // namespace
} // namespace core
