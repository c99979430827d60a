#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/regex.h"

namespace core {

/// `filter`, `exclude-filter` and `exclude-type` of a proxy provider or a group: which proxies
/// it takes. A name must match one of the filter expressions (when there are any) and none of
/// the excluding ones; several expressions may be joined by a backquote. Types are compared
/// without regard to case, as the document writes them ("ss") or as the controller reports
/// them ("Shadowsocks"), several joined by "|".
class MemberFilter {
public:
    MemberFilter() = default;
    /// Throws std::invalid_argument naming the key and the expression that does not compile.
    MemberFilter(const std::string &filter, const std::string &exclude_filter,
                 const std::string &exclude_type);

    bool empty() const { return filters_.empty() && excludes_.empty() && types_.empty(); }
    bool keeps_name(std::string_view name) const;
    /// `type` as the controller reports it.
    bool keeps_type(std::string_view type) const;
    bool keeps(std::string_view name, std::string_view type) const {
        return keeps_name(name) && keeps_type(type);
    }

private:
    std::vector<Regex> filters_;
    std::vector<Regex> excludes_;
    std::vector<std::string> types_; ///< controller names
};

} // namespace core
