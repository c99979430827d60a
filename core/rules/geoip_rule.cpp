/*
 * Matches a connection's destination address against a GEOIP code. LAN is checked against a fixed
 * list of ranges; any other code is checked against the bound GeoIP.dat ranges in geodata mode, or
 * else against the country database in the match context.
 */
#include "rules/geoip_rule.h"

#include <algorithm>

#include "common/cidr.h"
#include "rules/geoip_database.h"

namespace core {

GeoIpRule::GeoIpRule(std::string country, bool no_resolve)
    : country_(std::move(country)), no_resolve_(no_resolve) {
    // The code is upper-cased, so "cn" and "lan" compare equal to the database's upper-case codes
    // and to "LAN".
    std::transform(country_.begin(), country_.end(), country_.begin(),
                   [](unsigned char c) { return std::toupper(c); });
}

bool GeoIpRule::is_lan(const asio::ip::address &ip) {
    // The range list is built once, on first use, as a function-local static.
    static const std::vector<Cidr> ranges = [] {
        std::vector<Cidr> r;
        for (const char *c :
             {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16",
              "172.16.0.0/12", "192.168.0.0/16", "224.0.0.0/4", "255.255.255.255/32", "::/128",
              "::1/128", "fc00::/7", "fe80::/10", "ff00::/8"})
            r.push_back(*Cidr::parse(c));
        return r;
    }();
    return std::any_of(ranges.begin(), ranges.end(), [&](const Cidr &c) { return c.contains(ip); });
}

bool GeoIpRule::match(MatchContext &ctx) const {
    // Without a destination address no branch can match, LAN included.
    if (!ctx.md.destination_ip)
        return false;
    if (country_ == "LAN")
        return is_lan(*ctx.md.destination_ip);
    if (dat_mode_) {
        const auto *destination = ctx.destination();
        // Null bound data matches nothing. Otherwise the containment result is compared with
        // reverse_match, so a reverse entry matches only addresses outside its ranges.
        return dat_ && destination && dat_->ranges.contains(*destination) != dat_->reverse_match;
    }
    // With no database in the context, codes other than LAN match nothing.
    if (!ctx.geoip)
        return false;
    return ctx.geoip->country(*ctx.md.destination_ip) == country_;
}

} // namespace core
