/*
 * Finds the three geodata files in a working directory, decides which of them a download pass
 * fetches, and builds for each a download whose check parses the fetched file as its kind. The
 * constructor resolves each entry once and records whether it exists. files() and mmdb() report
 * only the existing entries, and due() filters entries by URL, need and age. The constructor adds
 * entries in a fixed order: GeoSite, then GeoIP.dat, then Country.mmdb.
 */
#include "rules/geodata_plan.h"

#include "common/ascii.h"
#include "provider/provider_path.h"
#include "rules/geodata_mapped_file.h"
#include "rules/geodata_wire.h"
#include "rules/geoip_dat_file.h"
#include "rules/geoip_database.h"
#include "rules/geosite_file.h"

namespace core {

namespace fs = std::filesystem;

namespace {

/// `name` in `dir`, or a file whose name differs only in case ("geosite.dat").
fs::path geodata_find_file(const fs::path &dir, const std::string &name) {
    // Errors go into an error_code, so a missing or unreadable directory yields an empty path
    // instead of an exception.
    std::error_code ec;
    if (fs::is_regular_file(dir / name, ec))
        return dir / name;
    const std::string lower = ascii_lower(name);
    // The walk stops at the first iteration error; names are compared in lower case, so
    // "geosite.dat" is found for "GeoSite.dat".
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (ascii_lower(it->path().filename().string()) == lower && it->is_regular_file(ec))
            return it->path();
    return {};
}

} // namespace

GeoDataPlan::GeoDataPlan(const GeoDataConfig &config, const fs::path &work_dir, Logger &log)
    : config_(config) {
    auto place = [&](Kind kind, const std::string &name, const std::string &path,
                     const std::string &url) {
        Entry e{kind, name, {}, url, false};
        if (!path.empty()) {
            // A refused path logs and drops the entry altogether, so files(), mmdb() and due()
            // never see that kind.
            auto confined = ProviderPath::confine(work_dir, path);
            if (!confined) {
                log.error("path '" + path + "' of " + name +
                          " leaves the working directory and is refused");
                return;
            }
            e.file = *confined;
        } else {
            // With no configured path the file is looked up by name; when it is absent, the exact
            // name in the working directory is where a download writes it.
            e.file = geodata_find_file(work_dir, name);
            if (e.file.empty())
                e.file = work_dir / name;
        }
        std::error_code ec;
        e.exists = fs::is_regular_file(e.file, ec);
        entries_.push_back(std::move(e));
    };
    place(Kind::GeoSite, "GeoSite.dat", config.geosite_path, config.geosite_url);
    // GeoIP.dat takes no configured path, so it is always looked up by name.
    place(Kind::GeoIpDat, "GeoIP.dat", "", config.geoip_url);
    place(Kind::Mmdb, "Country.mmdb", config.mmdb_path, config.mmdb_url);
}

GeoDataFiles GeoDataPlan::files() const {
    GeoDataFiles f;
    f.dat_mode = config_.dat_mode;
    // A kind whose file does not exist keeps an empty path, which GeoDataFiles reads as no file;
    // the mmdb entry is left to mmdb().
    for (const auto &e : entries_) {
        if (!e.exists)
            continue;
        if (e.kind == Kind::GeoSite)
            f.geosite = e.file;
        else if (e.kind == Kind::GeoIpDat)
            f.geoip_dat = e.file;
    }
    return f;
}

fs::path GeoDataPlan::mmdb() const {
    for (const auto &e : entries_)
        if (e.kind == Kind::Mmdb && e.exists)
            return e.file;
    return {};
}

std::vector<GeoDataPlan::Entry> GeoDataPlan::due(Due which, const GeoDataNeeds &needs) const {
    std::vector<Entry> out;
    const auto max_age = std::chrono::hours(config_.update_interval_hours);
    for (const auto &e : entries_) {
        if (e.url.empty())
            continue;
        // An entry counts only when the document's rules read its kind; Due::All takes every entry
        // with a URL whatever the needs.
        bool needed = (e.kind == Kind::GeoSite && needs.geosite) ||
                      (e.kind == Kind::GeoIpDat && needs.geoip_dat) ||
                      (e.kind == Kind::Mmdb && needs.mmdb);
        bool take = which == Due::All;
        if (needed && !take) {
            std::error_code ec;
            // A failing last_write_time counts as a missing file. Due::Missing takes only such
            // files, and Due::Stale also takes files at least max_age old: with 24 hours, a file
            // written 30 hours ago is taken and one written 10 hours ago is not.
            auto written = fs::last_write_time(e.file, ec);
            bool missing = ec.value() != 0;
            take = missing || (which == Due::Stale &&
                               fs::file_time_type::clock::now() - written >= max_age);
        }
        if (take)
            out.push_back(e);
    }
    return out;
}

GeoDataDownload GeoDataPlan::download_of(const Entry &entry) {
    GeoDataDownload d;
    d.url = entry.url;
    d.file = entry.file;
    switch (entry.kind) {
    case Kind::GeoSite:
        // The check runs on the downloaded file. The two .dat kinds are mapped and fully
        // validated, which throws GeoDataError when the data is malformed or empty, and the
        // mapping is released when the lambda returns.
        d.check = [](const fs::path &file) {
            GeoDataMappedFile mapped(file);
            GeoSiteFile::validate(mapped.data());
        };
        break;
    case Kind::GeoIpDat:
        d.check = [](const fs::path &file) {
            GeoDataMappedFile mapped(file);
            GeoIpDatFile::validate(mapped.data());
        };
        break;
    case Kind::Mmdb:
        d.check = [](const fs::path &file) {
            if (!GeoIpDatabase::open(file))
                throw GeoDataError("not a MaxMind database");
        };
        break;
    }
    return d;
}

} // namespace core
