#include "config/expected_status.h"

#include "common/number_ranges.h"

namespace core {

std::optional<ExpectedStatus> ExpectedStatus::parse(std::string_view text) {
    ExpectedStatus out;
    if (text.empty() || text == "*")
        return out;
    auto ranges = parse_number_ranges(text, "/", 100, 599);
    if (!ranges)
        return std::nullopt;
    out.ranges_ = std::move(*ranges);
    return out;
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
