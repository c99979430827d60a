#include "rules/port_rule.h"

#include <charconv>

namespace core {

namespace {
std::optional<int> to_port(std::string_view s) {
    int v = 0;
    auto [ptr, err] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (err != std::errc() || ptr != s.data() + s.size() || v < 0 || v > 65535)
        return std::nullopt;
    return v;
}
} // namespace

std::optional<std::vector<std::pair<int, int>>> PortRule::parse_ranges(std::string_view text) {
    std::vector<std::pair<int, int>> out;
    while (!text.empty()) {
        auto sep = text.find_first_of("/,");
        auto part = text.substr(0, sep);
        text.remove_prefix(sep == std::string_view::npos ? text.size() : sep + 1);
        auto dash = part.find('-');
        auto lo = to_port(part.substr(0, dash));
        auto hi = dash == std::string_view::npos ? lo : to_port(part.substr(dash + 1));
        if (!lo || !hi || *lo > *hi)
            return std::nullopt;
        out.emplace_back(*lo, *hi);
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

} // namespace core
