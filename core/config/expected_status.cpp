#include "config/expected_status.h"

#include <charconv>

namespace core {

namespace {
std::optional<int> status_code(std::string_view text) {
    int code = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (err != std::errc() || end != text.data() + text.size() || code < 100 || code > 599)
        return std::nullopt;
    return code;
}
} // namespace

std::optional<ExpectedStatus> ExpectedStatus::parse(std::string_view text) {
    ExpectedStatus out;
    if (text.empty() || text == "*")
        return out;
    while (true) {
        auto slash = text.find('/');
        std::string_view part = text.substr(0, slash);
        auto dash = part.find('-');
        auto low = status_code(part.substr(0, dash));
        auto high = dash == std::string_view::npos ? low : status_code(part.substr(dash + 1));
        if (!low || !high || *high < *low)
            return std::nullopt;
        out.ranges_.emplace_back(*low, *high);
        if (slash == std::string_view::npos)
            return out;
        text.remove_prefix(slash + 1);
    }
}

bool ExpectedStatus::accepts(int status) const {
    if (ranges_.empty())
        return true;
    for (const auto &[low, high] : ranges_)
        if (status >= low && status <= high)
            return true;
    return false;
}

} // namespace core
