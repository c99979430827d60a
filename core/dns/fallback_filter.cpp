/*
 * Decides whether a primary DNS answer is trusted, by country of its first address and by
 * configured address ranges, and which names skip the primary servers.
 */
#include "dns/fallback_filter.h"

#include <algorithm>

namespace core {

FallbackFilter::FallbackFilter(bool geoip, std::string geoip_code, CountryOf country,
                               CidrSet ranges, DomainPatterns domains)
    : geoip_(geoip && country), geoip_code_(std::move(geoip_code)), country_(std::move(country)),
      ranges_(std::move(ranges)), domains_(std::move(domains)) {
    // The code is upper-cased to compare with `CountryOf`'s upper-case results. GeoIP checking
    // turns off when no country function is given.
    for (char &c : geoip_code_)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

namespace {
/// Private network addresses have no country: an intranet name answered with one is no sign
/// of poisoning. (Loopback and 0.0.0.0 are: poisoned resolvers answer with them.)
bool fallback_filter_local(const asio::ip::address &ip) {
    if (ip.is_v4()) {
        auto b = ip.to_v4().to_bytes();
        return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
               (b[0] == 169 && b[1] == 254) || (b[0] == 100 && (b[1] & 0xc0) == 64);
    }
    auto v6 = ip.to_v6();
    // The mask 0xfe takes fc and fd first bytes alike.
    return v6.is_link_local() || (v6.to_bytes()[0] & 0xfe) == 0xfc;
}
} // namespace

bool FallbackFilter::rejects(const std::vector<asio::ip::address> &addresses) const {
    if (addresses.empty())
        return false;
    // Only the first address decides the country check, and a local first address skips it. The
    // ranges check rejects if any address falls inside.
    if (geoip_ && !fallback_filter_local(addresses.front()) &&
        country_(addresses.front()) != geoip_code_)
        return true;
    if (!ranges_.empty())
        return std::any_of(addresses.begin(), addresses.end(),
                           [this](const asio::ip::address &ip) { return ranges_.contains(ip); });
    return false;
}

} // namespace core
