// The DNS resolver's cache: how long a lookup answered from it takes, and what keeping
// 10,000 names costs in resident memory.
//
//   build/dev/bin/bench-core-dns-resolver
//
// The servers are an in-process stand-in answering every name with one A record at once,
// so only the resolver's own work is measured. Lookups go through DnsResolver::lookup (the
// path rules and DIRECT dials take) from a coroutine, after one warm-up pass that filled
// the cache; DnsCache::find_addresses alone is the cache's share.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <malloc.h>

#include <boost/asio/detached.hpp>

#include "../proc_status.h"
#include "dns/dns_resolver.h"

using namespace core;

namespace {

class InstantUpstream final : public DnsUpstream {
public:
    awaitable<DnsMessage> exchange(const DnsMessage &query, std::chrono::milliseconds) override {
        DnsMessage reply = make_dns_reply(query);
        const auto &q = query.questions.at(0);
        if (q.type == dns_type::A) {
            auto n = static_cast<unsigned>(std::hash<std::string>{}(q.name));
            reply.answers.push_back(make_address_record(
                q.name, asio::ip::address_v4(0x0a000000u | (n & 0xffffffu)), 600));
        }
        co_return reply;
    }
    const std::string &describe() const override { return name_; }

private:
    std::string name_ = "instant";
};

std::string bench_name(int i) {
    return "host" + std::to_string(i) + ".cdn" + std::to_string(i % 97) + ".example.com";
}

std::shared_ptr<DnsResolver> make_bench_resolver(Logger &log) {
    DnsResolver::Options o;
    o.nameservers.push_back(std::make_shared<InstantUpstream>());
    return std::make_shared<DnsResolver>(std::move(o), log);
}

double lookups_us(DnsResolver &resolver, const std::vector<std::string> &names, int rounds) {
    asio::io_context io;
    double us = 0;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            for (const auto &n : names) // warm-up: every name asked once
                co_await resolver.lookup(n);
            auto start = std::chrono::steady_clock::now();
            std::size_t found = 0;
            for (int r = 0; r < rounds; ++r)
                for (const auto &n : names)
                    found += (co_await resolver.lookup(n)).size();
            auto took = std::chrono::steady_clock::now() - start;
            us = std::chrono::duration<double, std::micro>(took).count() /
                 (double(rounds) * double(names.size()));
            if (found == 0)
                std::puts("nothing found");
        },
        asio::detached);
    io.run();
    return us;
}

} // namespace

int main() {
    Logger log;
    log.set_level(LogLevel::Silent);

    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i)
        names.push_back(bench_name(i));
    std::vector<double> lookup, cache_only;
    for (int run = 0; run < 5; ++run) {
        auto resolver = make_bench_resolver(log);
        lookup.push_back(lookups_us(*resolver, names, 1000));
        auto start = std::chrono::steady_clock::now();
        std::size_t found = 0;
        for (int r = 0; r < 1000; ++r)
            for (const auto &n : names)
                found += resolver->cache().find_addresses(n, dns_type::A)->size();
        cache_only.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count() /
                (1000.0 * double(names.size())) +
            (found == 0 ? 1 : 0));
    }
    std::sort(lookup.begin(), lookup.end());
    std::sort(cache_only.begin(), cache_only.end());
    std::printf("cached lookup through DnsResolver::lookup: %.3f us (median of 5; min %.3f, max "
                "%.3f)\n",
                lookup[2], lookup[0], lookup[4]);
    std::printf("DnsCache::find_addresses alone:            %.3f us (median of 5; min %.3f, max "
                "%.3f)\n",
                cache_only[2], cache_only[0], cache_only[4]);

    // Resident memory: a resolver with an empty cache, then with 10,000 names in it.
    malloc_trim(0);
    auto resolver = make_bench_resolver(log);
    asio::io_context io;
    long before = statusKb("VmRSS:");
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            for (int i = 0; i < 10000; ++i) {
                std::string name = bench_name(i);
                co_await resolver->lookup(name);
            }
        },
        asio::detached);
    io.run();
    long after = statusKb("VmRSS:");
    std::printf("resident memory for 10,000 cached names: %.2f MB (%zu entries)\n",
                double(after - before) / 1024.0, resolver->cache().size());
    return 0;
}
