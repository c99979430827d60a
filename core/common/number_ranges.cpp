#include "common/number_ranges.h"

#include "common/parse_int.h"

namespace core {

std::optional<std::vector<std::pair<int, int>>>
parse_number_ranges(std::string_view text, std::string_view separators, int min, int max) {
    auto number = [&](std::string_view s) { return parse_int(s, min, max); };
    std::vector<std::pair<int, int>> out;
    while (!text.empty()) {
        auto sep = text.find_first_of(separators);
        auto part = text.substr(0, sep);
        text.remove_prefix(sep == std::string_view::npos ? text.size() : sep + 1);
        auto dash = part.find('-');
        auto lo = number(part.substr(0, dash));
        auto hi = dash == std::string_view::npos ? lo : number(part.substr(dash + 1));
        if (!lo || !hi || *lo > *hi)
            return std::nullopt;
        out.emplace_back(*lo, *hi);
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

} // namespace core
