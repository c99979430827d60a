#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/cidr.h"

namespace core {

/// One country (or named list) of GeoIP.dat.
struct GeoIpDatEntry {
    std::vector<Cidr> ranges;
    /// The entry stands for every address outside its ranges.
    bool reverse_match = false;
};

/// Reads GeoIP.dat: a list of codes with their address ranges, in protobuf wire form.
class GeoIpDatFile {
public:
    /// The entries whose lower-case codes are in `wanted`, by lower-case code; other entries
    /// are skipped without being decoded. Throws GeoDataError when the data is malformed.
    static std::unordered_map<std::string, GeoIpDatEntry>
    read(std::string_view data, const std::unordered_set<std::string> &wanted);
    /// Walks every entry; the number of entries. Throws GeoDataError when the data is
    /// malformed or empty.
    static std::size_t validate(std::string_view data);
};

} // namespace core
