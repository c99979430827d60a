#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "config/config.h"
#include "provider/geodata_download.h"
#include "rules/geodata_binder.h"

namespace core {

/// Where one document's geodata files are in the working directory (found whatever the case of
/// their names, or at the path the document gives) and where each is downloaded from.
class GeoDataPlan {
public:
    enum class Kind { GeoSite, GeoIpDat, Mmdb };
    struct Entry {
        Kind kind;
        std::string name; ///< "GeoSite.dat", ... for log lines
        std::filesystem::path file; ///< where it is, or is written to when missing
        std::string url;            ///< empty: no download
        bool exists = false;
    };

    GeoDataPlan() = default;
    /// Paths that leave the working directory are refused with a log line.
    GeoDataPlan(const GeoDataConfig &config, const std::filesystem::path &work_dir, Logger &log);

    /// The files the rules read, as far as they exist.
    GeoDataFiles files() const;
    /// The country database, when it exists.
    std::filesystem::path mmdb() const;

    /// Which files a pass downloads: the missing ones the rules read (at start), those and the
    /// ones older than `geo-update-interval` (with `geo-auto-update`), or every one with a URL
    /// (on demand).
    enum class Due { Missing, Stale, All };
    std::vector<Entry> due(Due which, const GeoDataNeeds &needs) const;
    /// The download of one entry, checked by reading the file as its kind.
    static GeoDataDownload download_of(const Entry &entry);

    const GeoDataConfig &config() const { return config_; }
    const std::vector<Entry> &entries() const { return entries_; }

private:
    GeoDataConfig config_;
    std::vector<Entry> entries_;
};

} // namespace core
