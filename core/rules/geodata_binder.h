#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/logger.h"
#include "rules/domain_index.h"
#include "rules/geosite_file.h"

namespace core {

class GeoSiteRule;
class GeoIpRule;

/// Where a document's geodata files are; an empty path: there is none.
struct GeoDataFiles {
    std::filesystem::path geosite;
    std::filesystem::path geoip_dat;
    /// GEOIP rules read GeoIP.dat instead of the country database (`geodata-mode`).
    bool dat_mode = false;
    /// False: nothing is read and nothing logged; the rules match no GEOSITE category and no
    /// country (a runtime that routes nothing).
    bool read = true;

    static GeoDataFiles none() {
        GeoDataFiles f;
        f.read = false;
        return f;
    }
};

/// Which files a document's rules read.
struct GeoDataNeeds {
    bool geosite = false;
    bool geoip_dat = false;
    bool mmdb = false;
};

/// Collects the GEOSITE and GEOIP rules of one document while it is parsed, then reads each
/// geodata file once, keeping only the categories those rules name, and hands every rule its
/// data. A missing file or code is logged once and leaves its rules matching nothing.
class GeoDataBinder {
public:
    void add(GeoSiteRule &rule) { geosite_rules_.push_back(&rule); }
    void add(GeoIpRule &rule) { geoip_rules_.push_back(&rule); }
    /// `rule` stands in a rule list whose index will hold its names (see index_names).
    void listed(const GeoSiteRule &rule) { listed_.insert(&rule); }

    void bind(const GeoDataFiles &files, Logger &log);
    /// Adds the full and suffix names of a listed rule to its list's index.
    void index_names(const GeoSiteRule &rule, DomainIndex &index, std::uint32_t position) const;

    GeoDataNeeds needs(bool dat_mode) const;

private:
    void bind_geosite(const std::filesystem::path &file, Logger &log);
    void bind_geoip_dat(const std::filesystem::path &file, Logger &log);
    /// The domains of `rule`'s category carrying all its attributes.
    std::vector<const GeoSiteDomain *> domains_of(const GeoSiteRule &rule) const;

    std::vector<GeoSiteRule *> geosite_rules_;
    std::vector<GeoIpRule *> geoip_rules_;
    std::unordered_set<const GeoSiteRule *> listed_;
    GeoSiteCategories categories_; ///< kept until the lists are indexed
};

} // namespace core
