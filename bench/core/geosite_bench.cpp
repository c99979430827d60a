// GEOSITE rules against a large GeoSite.dat: what loading a document costs (time and resident
// memory) when its rules use a few categories of a file of many, and how long routing one
// connection through a list of GEOSITE rules takes.
//
//   build/dev/bin/bench-core-geosite
//
// The generated file has 1,500 categories of 100 entries each (150,000 in all): 84 suffixes,
// 15 full names and one keyword per category, and one regular expression in every tenth
// category (real files have expressions in a few dozen of their categories). The categories
// a document uses are spread over the file, so the reader skips the others on its way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "../proc_status.h"
#include "config/config_parser.h"
#include "geodata_writer.h"
#include "runtime/runtime.h"

using namespace core;
using core::test::GeoSiteCategory;
namespace gs = core::test;

namespace {

constexpr int kCategories = 1500;
constexpr int kPerCategory = 100;

std::string category_code(int i) {
    return "category-" + std::to_string(i);
}

std::string geosite_data() {
    std::string out;
    for (int c = 0; c < kCategories; ++c) {
        GeoSiteCategory category{category_code(c), {}};
        for (int d = 0; d < kPerCategory; ++d) {
            std::string name = "site" + std::to_string(d) + ".c" + std::to_string(c) + ".example";
            if (d < 84)
                category.domains.push_back({gs::Suffix, name, {}});
            else if (d < 99)
                category.domains.push_back({gs::Full, "www." + name, {}});
            else
                category.domains.push_back({gs::Keyword, "kw" + std::to_string(c) + "x", {}});
        }
        if (c % 10 == 0)
            category.domains.back() = {gs::Regex, "^ads[0-9]+\\.c" + std::to_string(c) + "\\.", {}};
        out += gs::geosite_category_bytes(category);
    }
    return out;
}

/// Categories spread over the file; two of twenty carry an expression.
std::vector<int> used_categories(int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
        out.push_back(i * (kCategories / count) + (i % 10 == 0 ? 0 : 37));
    return out;
}

std::string document(const std::vector<int> &categories) {
    std::string text = "rules:\n";
    for (int c : categories)
        text += "  - GEOSITE," + category_code(c) + ",REJECT\n";
    return text + "  - MATCH,DIRECT\n";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    auto dir = std::filesystem::temp_directory_path() / "orvanta-geosite-bench";
    std::filesystem::create_directories(dir);
    {
        std::string data = geosite_data();
        std::ofstream(dir / "GeoSite.dat", std::ios::binary) << data;
        std::printf("GeoSite.dat: %d categories, %d entries, %.1f MB\n\n", kCategories,
                    kCategories * kPerCategory, data.size() / 1e6);
    }
    Logger log;

    // The first load of the process is the one measured for memory: later ones reuse freed heap.
    std::printf("| document | ms to load (median of 5) | resident growth, first load |\n"
                "|---|---:|---:|\n");
    for (int count : {10, 20}) {
        Config config = ConfigParser::parse_text(document(used_categories(count)));
        long before = statusKb("VmRSS:");
        auto kept = Runtime::build(config, dir, log);
        long growth = statusKb("VmRSS:") - before;
        std::vector<double> runs;
        for (int r = 0; r < 5; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            auto rt = Runtime::build(config, dir, log);
            std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
            runs.push_back(d.count());
        }
        std::printf("| %d GEOSITE rules | %.1f | %.2f MB |\n", count, median(runs),
                    growth / 1024.0);
    }

    // One category the size of the largest in published files (about 100,000 names in
    // "cn"), alone in a file of its own, the first thing this process loads of it.
    {
        auto big_dir = dir / "big";
        std::filesystem::create_directories(big_dir);
        GeoSiteCategory big{"big", {}};
        for (int d = 0; d < 100000; ++d)
            big.domains.push_back({d % 10 == 0 ? gs::Full : gs::Suffix,
                                   "name" + std::to_string(d) + ".example" + std::to_string(d % 97) +
                                       ".cn",
                                   {}});
        std::ofstream(big_dir / "GeoSite.dat", std::ios::binary) << gs::geosite_category_bytes(big);
        Config config = ConfigParser::parse_text("rules: ['GEOSITE,big,REJECT']\n");
        long before = statusKb("VmRSS:");
        auto t0 = std::chrono::steady_clock::now();
        auto rt = Runtime::build(config, big_dir, log);
        std::chrono::duration<double, std::milli> d = std::chrono::steady_clock::now() - t0;
        std::printf("| 1 rule, a category of 100,000 names | %.1f (one load) | %.2f MB |\n",
                    d.count(), (statusKb("VmRSS:") - before) / 1024.0);
    }

    auto categories = used_categories(20);
    auto rt = Runtime::build(ConfigParser::parse_text(document(categories)), dir, log);
    struct Case {
        const char *name;
        std::string host;
    };
    const int last = categories.back();
    const std::vector<Case> cases = {
        {"baseline: the same name, a document of MATCH only", "www.nothing-here.example.net"},
        {"name in no category (all 20 rules)", "www.nothing-here.example.net"},
        {"subdomain of a suffix of the last category",
         "cdn.site3.c" + std::to_string(last) + ".example"},
        {"full name of the last category", "www.site90.c" + std::to_string(last) + ".example"},
        {"keyword of the last category", "x.kw" + std::to_string(last) + "x.test"},
    };
    std::printf("\n| 20 GEOSITE rules | µs per connection (median of 51 batches of 20,000) |\n|---|---:|\n");
    for (const auto &c : cases) {
        std::vector<double> batches;
        auto baseline = Runtime::build(ConfigParser::parse_text("rules: ['MATCH,DIRECT']\n"), dir, log);
        const auto &runtime = c.name[0] == 'b' ? baseline : rt;
        asio::io_context io;
        asio::co_spawn(
            io,
            [&]() -> awaitable<void> {
                const int calls = 20000;
                for (int b = 0; b < 51; ++b) {
                    auto t0 = std::chrono::steady_clock::now();
                    for (int i = 0; i < calls; ++i) {
                        Metadata md;
                        md.host = c.host;
                        md.destination_port = 443;
                        auto route = co_await runtime->route(md);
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
        std::printf("| %s | %.3f |\n", c.name, median(batches));
    }
    std::filesystem::remove_all(dir);
}
