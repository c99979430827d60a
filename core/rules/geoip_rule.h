#pragma once
#include <memory>

#include "rules/rule.h"

namespace core {

/// The address ranges a GEOIP code stands for in GeoIP.dat (geodata mode).
struct GeoIpDatRanges {
    CidrSet ranges;
    bool reverse_match = false; ///< the code stands for every address outside the ranges
};

/// GEOIP,CC by the country database (Country.mmdb), or in geodata mode by the code's ranges in
/// GeoIP.dat; GEOIP,LAN for private, loopback, link-local, multicast and unspecified addresses
/// (no data needed).
class GeoIpRule final : public Rule {
public:
    GeoIpRule(std::string country, bool no_resolve);
    bool match(MatchContext &ctx) const override;
    std::string_view type_name() const override { return "GeoIP"; }
    std::string payload() const override { return country_; }
    bool needs_ip() const override { return !no_resolve_; }

    /// True for codes other than LAN: they need a database or GeoIP.dat.
    bool needs_data() const { return country_ != "LAN"; }
    /// Geodata mode: matched by these ranges from now on; null (a code the file lacks, or no
    /// file) matches nothing.
    void bind(std::shared_ptr<const GeoIpDatRanges> ranges) {
        dat_mode_ = true;
        dat_ = std::move(ranges);
    }

    static bool is_lan(const asio::ip::address &ip);

private:
    std::string country_;
    bool no_resolve_;
    bool dat_mode_ = false;
    std::shared_ptr<const GeoIpDatRanges> dat_;
};

} // namespace core
