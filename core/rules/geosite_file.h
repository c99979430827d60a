#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace core {

/// One domain entry of a GeoSite category.
struct GeoSiteDomain {
    /// The numbers are the file's own.
    enum class Kind : std::uint8_t { Keyword = 0, Regex = 1, Suffix = 2, Full = 3 };
    Kind kind = Kind::Keyword;
    std::string value;
    std::vector<std::string> attributes; ///< keys, lower case
};

/// Categories by code (lower case).
using GeoSiteCategories = std::unordered_map<std::string, std::vector<GeoSiteDomain>>;

/// Reads GeoSite.dat: a list of categories (a code and its domains), in protobuf wire form.
class GeoSiteFile {
public:
    /// The categories whose lower-case codes are in `wanted`; the domains of every other entry
    /// are skipped without being decoded. A code listed twice has its entries joined.
    /// Throws GeoDataError when the data is malformed.
    static GeoSiteCategories read(std::string_view data,
                                  const std::unordered_set<std::string> &wanted);
    /// Walks every entry; the number of categories. Throws GeoDataError when the data is
    /// malformed or holds no category (what a download must pass before it replaces a file).
    static std::size_t validate(std::string_view data);
};

} // namespace core
