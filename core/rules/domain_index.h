#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/string_hash.h"
#include "rules/rule.h"

namespace core {

/// Finds, among a list's DOMAIN and DOMAIN-SUFFIX rules, the first one a name matches, by
/// looking the name and each of its parent names up instead of trying every rule: published
/// rule lists run to thousands of such rules, and every connection is routed through them.
class DomainIndex {
public:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    /// Takes `rule` if it is a DOMAIN or DOMAIN-SUFFIX rule, else returns false (the caller
    /// tries it some other way). Positions must be added in increasing order; a name added
    /// twice keeps its first one.
    bool add(const Rule &rule, std::uint32_t position);
    /// Adds one name that matches itself (`add_exact`) or itself and the names below it
    /// (`add_suffix`), e.g. a name of a GEOSITE category; same order rule as `add`.
    void add_exact(std::string_view name, std::uint32_t position) {
        exact_.try_emplace(std::string(name), position);
    }
    void add_suffix(std::string_view name, std::uint32_t position) {
        suffix_.try_emplace(std::string(name), position);
    }
    /// Room for this many more names of each kind, so a large category is added without
    /// rehashing on the way.
    void reserve_more(std::size_t exact, std::size_t suffix) {
        exact_.reserve(exact_.size() + exact);
        suffix_.reserve(suffix_.size() + suffix);
    }

    /// The lowest position whose rule matches `host` (lower case, no final dot), or none.
    std::uint32_t first_match(std::string_view host) const;
    bool empty() const { return exact_.empty() && suffix_.empty(); }

private:
    using Map = StringMap<std::uint32_t>;
    static std::uint32_t find(const Map &map, std::string_view name);

    Map exact_;  ///< DOMAIN: the name itself
    Map suffix_; ///< DOMAIN-SUFFIX: the name and every name below it
};

} // namespace core
