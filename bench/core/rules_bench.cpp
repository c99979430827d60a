// Routing cost against long rule lists: how long the core takes to pick an outbound for one
// connection when a config carries thousands of inline rules, as many subscriptions do.
//
//   build/dev/bin/bench-core-rules [RULES...]      (default: 100 1000 5000 20000)
//
// Then the time to read a rule provider of 100,000 names, as YAML and as text.
//
// The lists mimic the common shape of published rule lists: mostly DOMAIN-SUFFIX, some DOMAIN
// and DOMAIN-KEYWORD, a tail of IP-CIDR with no-resolve, then MATCH. Each figure is the median
// over 15 batches of routing calls.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_parser.h"
#include "rules/rule_provider.h"
#include "runtime/runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

using namespace core;

namespace {

std::string rule_list(int count) {
    std::string text = "rules:\n";
    for (int i = 0; i < count; ++i) {
        int kind = i % 100;
        std::string n = std::to_string(i);
        if (kind < 80)
            text += "  - DOMAIN-SUFFIX,site" + n + ".example,REJECT\n";
        else if (kind < 88)
            text += "  - DOMAIN,host" + n + ".example.org,REJECT\n";
        else if (kind < 90)
            text += "  - DOMAIN-KEYWORD,kw" + n + "x,REJECT\n";
        else
            text += "  - IP-CIDR,10." + std::to_string(i / 256 % 256) + "." +
                    std::to_string(i % 256) + ".0/24,REJECT,no-resolve\n";
    }
    text += "  - MATCH,DIRECT\n";
    return text;
}

struct Case {
    const char *name;
    std::string host;
    const char *ip;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {100, 1000, 5000, 20000};

    std::printf("| rules | case | µs per connection |\n|---:|---|---:|\n");
    for (int size : sizes) {
        Logger log;
        auto rt = Runtime::build(ConfigParser::parse_text(rule_list(size)), "/nonexistent", log);
        std::vector<Case> cases = {
            {"name matching no rule (whole list)", "www.nothing-here.example.net", nullptr},
            {"name matching the last DOMAIN-SUFFIX",
             "cdn.site" + std::to_string(size - 21) + ".example", nullptr},
            {"address matching no rule", "", "192.0.2.7"},
        };
        for (const auto &c : cases) {
            std::vector<double> batches;
            asio::io_context io;
            asio::co_spawn(
                io,
                [&]() -> awaitable<void> {
                    const int calls = std::max(20, 2000000 / (size + 100));
                    for (int b = 0; b < 15; ++b) {
                        auto t0 = std::chrono::steady_clock::now();
                        for (int i = 0; i < calls; ++i) {
                            Metadata md;
                            md.host = c.host;
                            if (c.ip)
                                md.destination_ip = asio::ip::make_address(c.ip);
                            md.destination_port = 443;
                            auto route = co_await rt->route(md);
                            if (!route.proxy)
                                std::abort();
                        }
                        std::chrono::duration<double, std::micro> d =
                            std::chrono::steady_clock::now() - t0;
                        batches.push_back(d.count() / calls);
                    }
                },
                asio::detached);
            io.run();
            std::printf("| %d | %s | %.2f |\n", size, c.name, median(batches));
        }
    }

    std::string yaml = "payload:\n", text;
    for (int i = 0; i < 100000; ++i) {
        std::string name =
            "+.site" + std::to_string(i) + ".example" + std::to_string(i % 97) + ".com";
        yaml += "  - '" + name + "'\n";
        text += name + "\n";
    }
    std::printf("\n| provider of 100,000 names | ms to read |\n|---|---:|\n");
    for (const auto &[format, document] : {std::pair{"yaml", &yaml}, std::pair{"text", &text}}) {
        Logger log;
        RuleProviderConfig config;
        config.name = "big";
        config.format = format;
        RuleProvider provider(config, RuleProvider::Behavior::Domain, nullptr, log);
        std::vector<double> runs;
        for (int r = 0; r < 5; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            provider.load(*document);
            std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
            runs.push_back(d.count());
        }
        std::printf("| %s | %.0f |\n", format, median(runs));
    }
}
