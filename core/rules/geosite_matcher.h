#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/regex.h"
#include "rules/domain_index.h"
#include "rules/geosite_file.h"

namespace core {

/// The domains one GEOSITE rule stands for (a category, narrowed by attributes): full names,
/// suffixes, keywords and regular expressions, matched against a lower-case host name.
class GeoSiteMatcher {
public:
    /// With `with_names` false only the keywords and expressions are kept: a rule standing in a
    /// rule list has its names in the list's index instead. Expressions that do not compile
    /// are left out and counted in `bad_expressions`.
    GeoSiteMatcher(const std::vector<const GeoSiteDomain *> &domains, bool with_names,
                   std::size_t &bad_expressions);

    bool match(std::string_view host) const;
    /// True when it holds keywords or expressions, which no index can find.
    bool has_patterns() const { return !keywords_.empty() || pattern_.has_value(); }

    /// A name of a full or suffix entry as the index keys it (lower case, no leading dot).
    static std::string index_name(const GeoSiteDomain &domain);

private:
    DomainIndex names_;
    std::vector<std::string> keywords_;
    std::optional<Regex> pattern_; ///< every expression of the category, as one alternation
};

} // namespace core
