#pragma once
#include "rules/rule.h"

namespace core {

/// GEOIP,CC by the country database; GEOIP,LAN for private, loopback, link-local,
/// multicast and unspecified addresses (no database needed).
class GeoIpRule final : public Rule {
public:
    GeoIpRule(std::string country, bool no_resolve);
    bool match(MatchContext &ctx) const override;
    std::string_view type_name() const override { return "GeoIP"; }
    std::string payload() const override { return country_; }
    bool needs_ip() const override { return !no_resolve_; }

    static bool is_lan(const asio::ip::address &ip);

private:
    std::string country_;
    bool no_resolve_;
};

} // namespace core
