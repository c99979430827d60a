#pragma once
// Writes GeoSite.dat and GeoIP.dat in their protobuf wire form, for tests and benchmarks that
// need data files of a known content.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace core::test {

inline std::string proto_varint(std::uint64_t v) {
    std::string out;
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
    return out;
}

inline std::string proto_bytes(int field, const std::string &data) {
    return proto_varint(static_cast<std::uint64_t>(field) << 3 | 2) + proto_varint(data.size()) +
           data;
}

inline std::string proto_number(int field, std::uint64_t value) {
    return proto_varint(static_cast<std::uint64_t>(field) << 3) + proto_varint(value);
}

/// Domain types as the file numbers them.
enum GeoSiteType { Keyword = 0, Regex = 1, Suffix = 2, Full = 3 };

struct GeoSiteEntry {
    int type;
    std::string value;
    std::vector<std::string> attributes;
};

struct GeoSiteCategory {
    std::string code;
    std::vector<GeoSiteEntry> domains;
};

inline std::string geosite_category_bytes(const GeoSiteCategory &c) {
    std::string site = proto_bytes(1, c.code);
    for (const auto &d : c.domains) {
        std::string domain = proto_number(1, static_cast<std::uint64_t>(d.type)) +
                             proto_bytes(2, d.value);
        for (const auto &a : d.attributes)
            domain += proto_bytes(3, proto_bytes(1, a) + proto_number(2, 1));
        site += proto_bytes(2, domain);
    }
    return proto_bytes(1, site);
}

inline std::string geosite_file(const std::vector<GeoSiteCategory> &categories) {
    std::string out;
    for (const auto &c : categories)
        out += geosite_category_bytes(c);
    return out;
}

struct GeoIpEntry {
    std::string code;
    std::vector<std::pair<std::vector<std::uint8_t>, int>> ranges; ///< address bytes, prefix
    bool reverse_match = false;
};

inline std::string geoip_file(const std::vector<GeoIpEntry> &entries) {
    std::string out;
    for (const auto &e : entries) {
        std::string geoip = proto_bytes(1, e.code);
        for (const auto &[ip, prefix] : e.ranges)
            geoip += proto_bytes(2, proto_bytes(1, std::string(ip.begin(), ip.end())) +
                                        proto_number(2, static_cast<std::uint64_t>(prefix)));
        if (e.reverse_match)
            geoip += proto_number(3, 1);
        out += proto_bytes(1, geoip);
    }
    return out;
}

} // namespace core::test
