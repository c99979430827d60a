// Name filters on a large subscription: what a group's or provider's `filter` costs when a
// provider of many nodes refreshes, with the expressions real documents write for their region
// groups. Each expression is matched against every node name with the core's `Regex` (PCRE2)
// and, for comparison, with std::regex (which the core used before; it cannot read inline
// flags, so a leading "(?i)" becomes std::regex::icase and expressions with "(?i)" elsewhere
// are left out of its column).
//
//   build/dev/bin/bench-core-filters [NODES]      (default: 10000)
//
// Each figure is the median over 9 passes over all names.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "common/regex.h"

using namespace core;

namespace {

/// Names shaped like a commercial subscription's: a flag, a place in Chinese or English, a
/// line type and a number.
std::vector<std::string> node_names(int count) {
    const char *places[] = {"🇭🇰 香港", "🇯🇵 日本 Tokyo", "🇺🇸 美国 Los Angeles", "🇸🇬 新加坡",
                            "🇹🇼 台湾", "🇰🇷 韩国 Seoul", "🇬🇧 英国 London", "HK Hong Kong",
                            "JP Osaka", "US Seattle"};
    const char *lines[] = {"IPLC", "BGP", "专线", "直连", "Premium"};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(std::string(places[i % 10]) + " " + lines[i / 10 % 5] + " " +
                      std::to_string(i / 50 + 1) + (i % 7 == 0 ? " 2x" : ""));
    return out;
}

const char *kFilters[] = {
    "(?i)港|hk|hongkong|hong kong",
    "(?i)日|jp|japan",
    "(?i)(新|sg|singapore)",
    "(?i)^(?!.*(?:🇭🇰|🇯🇵|🇺🇸|🇸🇬|🇨🇳|港|hk|hongkong|台|tw|taiwan|日|jp|japan|新|sg|singapore|美|"
    "us|unitedstates)).*",
    "(?=.*(港|HK|香港|(?i)Hong))^((?!(台|日|韩|新|美)).)*$",
    "(?=.*(美|美国|US|(?i)States|America))^((?!(港|台|日|韩|新)).)*$",
    "IPLC|专线",
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/// Nanoseconds per name of the median pass, and how many names matched.
template <class Match> std::pair<double, int> time_passes(const std::vector<std::string> &names,
                                                          Match match) {
    std::vector<double> passes;
    int hits = 0;
    for (int pass = 0; pass < 9; ++pass) {
        hits = 0;
        auto start = std::chrono::steady_clock::now();
        for (const auto &n : names)
            hits += match(n) ? 1 : 0;
        std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        passes.push_back(took.count() / static_cast<double>(names.size()));
    }
    return {median(passes), hits};
}

} // namespace

int main(int argc, char **argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    auto names = node_names(count);
    std::printf("%d node names\n\n", count);
    std::printf("| expression | matched | Regex ns/name | std::regex ns/name |\n");
    std::printf("|---|---:|---:|---:|\n");
    for (const char *filter : kFilters) {
        Regex regex(filter);
        auto [ns, hits] = time_passes(names, [&](const std::string &n) { return regex.search(n); });
        std::string theirs = "-";
        std::string pattern = filter;
        auto flags = std::regex::ECMAScript;
        if (pattern.rfind("(?i)", 0) == 0) {
            pattern.erase(0, 4);
            flags |= std::regex::icase;
        }
        if (pattern.find("(?i)") == std::string::npos) {
            std::regex old(pattern, flags);
            auto [old_ns, old_hits] = time_passes(
                names, [&](const std::string &n) { return std::regex_search(n, old); });
            theirs = std::to_string(static_cast<int>(old_ns + 0.5));
            if (old_hits != hits)
                theirs += " (matched " + std::to_string(old_hits) + ")";
        }
        std::string shown; // a bar would end the table cell
        for (const char *c = filter; *c; ++c)
            shown += *c == '|' ? std::string("\\|") : std::string(1, *c);
        std::printf("| `%s` | %d | %.0f | %s |\n", shown.c_str(), hits, ns, theirs.c_str());
    }
    return 0;
}
