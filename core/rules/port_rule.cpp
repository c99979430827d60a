#include "rules/port_rule.h"

#include "common/number_ranges.h"

namespace core {

std::optional<std::vector<std::pair<int, int>>> PortRule::parse_ranges(std::string_view text) {
    return parse_number_ranges(text, "/,", 0, 65535);
}

} // namespace core
