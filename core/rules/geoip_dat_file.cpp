/*
 * Decodes GeoIP.dat entries into address ranges. read() keeps the entries whose lower-cased codes
 * are wanted and merges repeated codes. validate() decodes every entry to show that a downloaded
 * file is readable. Both walk the list with for_each_geodata_entry and decode each kept entry
 * through geoip_dat_entry and geoip_dat_cidr.
 */
#include "rules/geoip_dat_file.h"

#include <algorithm>

#include "common/ascii.h"
#include "rules/geodata_wire.h"

namespace core {

namespace {

// GeoIPList { repeated GeoIP entry = 1; }
// GeoIP { string country_code = 1; repeated CIDR cidr = 2; bool reverse_match = 3; }
// CIDR { bytes ip = 1; uint32 prefix = 2; }
constexpr std::uint32_t kGeoIpCidr = 2;
constexpr std::uint32_t kGeoIpReverse = 3;
constexpr std::uint32_t kCidrIp = 1;
constexpr std::uint32_t kCidrPrefix = 2;

// Fields may come in any order, and a later duplicate overwrites an earlier one; a missing prefix
// stays 0.
Cidr geoip_dat_cidr(std::string_view message) {
    ProtoReader r(message);
    std::string_view ip;
    std::uint64_t prefix = 0;
    while (!r.done()) {
        auto k = r.key();
        if (k.field == kCidrIp)
            ip = r.bytes_of(k);
        else if (k.field == kCidrPrefix)
            prefix = r.varint_of(k);
        else
            r.skip(k.wire_type);
    }
    std::string text;
    // The address length picks the family: 4 bytes for IPv4, 16 for IPv6, and any other length
    // throws. The prefix is clamped to the family's width, so 40 on an IPv4 address becomes /32.
    if (ip.size() == 4) {
        asio::ip::address_v4::bytes_type b;
        std::copy(ip.begin(), ip.end(), b.begin());
        text = asio::ip::address_v4(b).to_string();
        prefix = std::min<std::uint64_t>(prefix, 32);
    } else if (ip.size() == 16) {
        asio::ip::address_v6::bytes_type b;
        std::copy(ip.begin(), ip.end(), b.begin());
        text = asio::ip::address_v6(b).to_string();
        prefix = std::min<std::uint64_t>(prefix, 128);
    } else {
        throw GeoDataError("an address of " + std::to_string(ip.size()) + " bytes");
    }
    auto cidr = Cidr::parse(text + "/" + std::to_string(prefix));
    if (!cidr)
        throw GeoDataError("bad address range " + text);
    return *cidr;
}

GeoIpDatEntry geoip_dat_entry(std::string_view entry) {
    GeoIpDatEntry out;
    ProtoReader r(entry);
    while (!r.done()) {
        auto k = r.key();
        if (k.field == kGeoIpCidr)
            out.ranges.push_back(geoip_dat_cidr(r.bytes_of(k)));
        else if (k.field == kGeoIpReverse)
            out.reverse_match = r.varint_of(k) != 0;
        else
            r.skip(k.wire_type);
    }
    return out;
}

} // namespace

std::unordered_map<std::string, GeoIpDatEntry>
GeoIpDatFile::read(std::string_view data, const std::unordered_set<std::string> &wanted) {
    std::unordered_map<std::string, GeoIpDatEntry> out;
    for_each_geodata_entry(data, [&](std::string_view code, std::string_view entry) {
        // Codes are compared in lower case, so "CN" in the file matches a wanted "cn".
        std::string lower = ascii_lower(std::string(code));
        if (!wanted.count(lower))
            return;
        auto e = geoip_dat_entry(entry);
        // When a code appears twice, its ranges are appended to the first entry's, and it is a
        // reverse match when either entry is.
        auto &slot = out[lower];
        slot.ranges.insert(slot.ranges.end(), e.ranges.begin(), e.ranges.end());
        slot.reverse_match = slot.reverse_match || e.reverse_match;
    });
    return out;
}

std::size_t GeoIpDatFile::validate(std::string_view data) {
    std::size_t count = 0;
    for_each_geodata_entry(data, [&](std::string_view code, std::string_view entry) {
        // An entry without a code could never be wanted, so validation rejects it.
        if (code.empty())
            throw GeoDataError("an entry has no code");
        geoip_dat_entry(entry);
        ++count;
    });
    // Zero entries, as in an empty file, fail validation.
    if (count == 0)
        throw GeoDataError("no GeoIP entry in the data");
    return count;
}

} // namespace core
