#pragma once
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

/// "80/443/1000-2000": whole numbers and inclusive ranges joined by any of `separators`, each
/// from `min` to `max`. nullopt when the text is empty or anything in it is not such a number
/// or range.
std::optional<std::vector<std::pair<int, int>>>
parse_number_ranges(std::string_view text, std::string_view separators, int min, int max);

} // namespace core
