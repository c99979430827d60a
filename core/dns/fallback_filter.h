#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cidr.h"
#include "dns/domain_patterns.h"

namespace core {

/// Decides when the `fallback` servers' answer replaces the `nameserver`s' (`fallback-filter`):
/// where the nearby resolver is poisoned, a blocked name comes back with a fake local address,
/// and these checks spot it.
class FallbackFilter {
public:
    /// The country code of an address (upper case, empty when unknown).
    using CountryOf = std::function<std::string(const asio::ip::address &)>;

    FallbackFilter() = default;
    /// `geoip` with `country`: an answer whose first address lies outside `geoip_code` is not
    /// trusted. `ranges`: nor one with an address in them. `domains`: names asked of the
    /// fallback servers only.
    FallbackFilter(bool geoip, std::string geoip_code, CountryOf country, CidrSet ranges,
                   DomainPatterns domains);

    /// True when `host` (lower case) goes to the fallback servers only.
    bool fallback_only(std::string_view host) const { return domains_.find(host).has_value(); }
    /// True when the primary answer's addresses cannot be trusted.
    bool rejects(const std::vector<asio::ip::address> &addresses) const;

private:
    bool geoip_ = false;
    std::string geoip_code_;
    CountryOf country_;
    CidrSet ranges_;
    DomainPatterns domains_;
};

} // namespace core
