#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "outbound/proxy.h"

namespace core {

/// The largest geodata file a download takes (the full GeoIP.dat is about 20 MB).
inline constexpr std::size_t kGeoDataSizeLimit = 64u << 20;

/// One geodata file to fetch (GeoSite.dat, GeoIP.dat, Country.mmdb).
struct GeoDataDownload {
    std::string url;
    std::filesystem::path file;
    /// Throws when the file at the given path cannot be read as this kind of data.
    std::function<void(const std::filesystem::path &)> check;
    std::size_t size_limit = kGeoDataSizeLimit;
};

/// Downloads the file to a temporary name beside it, checks it with `check` and only then
/// renames it over `file`: a failed, cut-short or unreadable download leaves what was there.
/// Only https URLs, or http ones to this machine. Throws std::runtime_error saying why.
awaitable<void> download_geodata(GeoDataDownload download, const DialContext &ctx);

} // namespace core
