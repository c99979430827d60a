/*
 * Decodes GeoSite.dat categories into domain entries. read() keeps the categories whose
 * lower-cased codes are wanted, and validate() decodes every category to check a download. Both
 * walk the entries with for_each_geodata_entry and pass each domain field through geosite_domain,
 * which reads its type, value and attribute keys.
 */
#include "rules/geosite_file.h"

#include "common/ascii.h"
#include "rules/geodata_wire.h"

namespace core {

namespace {

// GeoSiteList { repeated GeoSite entry = 1; }
// GeoSite { string country_code = 1; repeated Domain domain = 2; }
// Domain { Type type = 1; string value = 2; repeated Attribute attribute = 3; }
// Attribute { string key = 1; oneof { bool bool_value = 2; int64 int_value = 3; } }
constexpr std::uint32_t kGeoSiteDomain = 2;
constexpr std::uint32_t kDomainType = 1;
constexpr std::uint32_t kDomainValue = 2;
constexpr std::uint32_t kDomainAttribute = 3;
constexpr std::uint32_t kAttributeKey = 1;

// Only the attribute's key is kept, lower-cased; its value fields are skipped, so attributes
// compare by name alone. A missing key gives an empty string.
std::string geosite_attribute_key(std::string_view message) {
    ProtoReader r(message);
    std::string key;
    while (!r.done()) {
        auto k = r.key();
        if (k.field == kAttributeKey)
            key = ascii_lower(std::string(r.bytes_of(k)));
        else
            r.skip(k.wire_type);
    }
    return key;
}

GeoSiteDomain geosite_domain(std::string_view message) {
    ProtoReader r(message);
    GeoSiteDomain d;
    while (!r.done()) {
        auto k = r.key();
        // Types 0 to 3 map directly onto GeoSiteDomain::Kind, and a larger number throws instead
        // of making an out-of-range enum. A domain with no type field stays Keyword.
        if (k.field == kDomainType) {
            auto type = r.varint_of(k);
            if (type > 3)
                throw GeoDataError("unknown domain type " + std::to_string(type));
            d.kind = static_cast<GeoSiteDomain::Kind>(type);
        } else if (k.field == kDomainValue) {
            d.value = std::string(r.bytes_of(k));
        } else if (k.field == kDomainAttribute) {
            d.attributes.push_back(geosite_attribute_key(r.bytes_of(k)));
        } else {
            r.skip(k.wire_type);
        }
    }
    return d;
}

} // namespace

GeoSiteCategories GeoSiteFile::read(std::string_view data,
                                    const std::unordered_set<std::string> &wanted) {
    GeoSiteCategories out;
    for_each_geodata_entry(data, [&](std::string_view code, std::string_view entry) {
        std::string lower = ascii_lower(std::string(code));
        // Unwanted categories return here, before any of their domains is decoded.
        if (!wanted.count(lower))
            return;
        // operator[] creates the category even when it holds no domains, and a repeated code
        // appends to the existing list.
        auto &domains = out[lower];
        ProtoReader r(entry);
        while (!r.done()) {
            auto k = r.key();
            if (k.field == kGeoSiteDomain)
                domains.push_back(geosite_domain(r.bytes_of(k)));
            else
                r.skip(k.wire_type);
        }
    });
    return out;
}

std::size_t GeoSiteFile::validate(std::string_view data) {
    std::size_t count = 0;
    for_each_geodata_entry(data, [&](std::string_view code, std::string_view entry) {
        if (code.empty())
            throw GeoDataError("a category has no code");
        ProtoReader r(entry);
        while (!r.done()) {
            auto k = r.key();
            // Each domain is decoded only so that a malformed one throws; the result is discarded.
            if (k.field == kGeoSiteDomain)
                geosite_domain(r.bytes_of(k));
            else
                r.skip(k.wire_type);
        }
        ++count;
    });
    // Data with no category at all fails validation.
    if (count == 0)
        throw GeoDataError("no GeoSite category in the data");
    return count;
}

} // namespace core
