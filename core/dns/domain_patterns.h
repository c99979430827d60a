#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/logger.h"
#include "rules/geosite_matcher.h"

namespace core {

/// Domain patterns of the `dns` section, each leading to a value (an index the owner keeps):
/// `example.com` the name itself, `*.x` one label below x, `+.x` x and every name below it,
/// `.x` every name below x, `geosite:code` the names of a GeoSite category. A name matching
/// an exact entry takes it; otherwise the first matching pattern in the order they were added.
class DomainPatterns {
public:
    /// False, with `error` set, when `pattern` is none of the forms above.
    bool add(std::string_view pattern, std::size_t value, std::string &error);
    /// Reads the categories `geosite:` entries name from GeoSite.dat (an empty path: there is
    /// none). A missing file or category is logged once; those entries match nothing.
    void bind_geosite(const std::filesystem::path &file, Logger &log, const std::string &where);
    /// The value of the entry `host` matches.
    std::optional<std::size_t> find(std::string_view host) const;
    bool empty() const { return exact_.empty() && ordered_.empty(); }
    bool has_geosite() const;

private:
    struct Pattern {
        std::string text; ///< lower case; for geosite the category code
        bool geosite = false;
        std::size_t value = 0;
        std::shared_ptr<const GeoSiteMatcher> matcher; ///< geosite, once bound
    };
    std::unordered_map<std::string, std::size_t> exact_;
    std::vector<Pattern> ordered_;
};

} // namespace core
