#include "rules/geodata_binder.h"

#include <algorithm>
#include <map>

#include "common/ascii.h"
#include "rules/geodata_mapped_file.h"
#include "rules/geodata_wire.h"
#include "rules/geoip_dat_file.h"
#include "rules/geoip_rule.h"
#include "rules/geosite_matcher.h"
#include "rules/geosite_rule.h"

namespace core {

GeoDataNeeds GeoDataBinder::needs(bool dat_mode) const {
    GeoDataNeeds n;
    n.geosite = !geosite_rules_.empty();
    bool geoip = std::any_of(geoip_rules_.begin(), geoip_rules_.end(),
                             [](const GeoIpRule *r) { return r->needs_data(); });
    n.geoip_dat = geoip && dat_mode;
    n.mmdb = geoip && !dat_mode;
    return n;
}

void GeoDataBinder::bind(const GeoDataFiles &files, Logger &log) {
    if (!files.read)
        return;
    if (!geosite_rules_.empty())
        bind_geosite(files.geosite, log);
    if (files.dat_mode && needs(true).geoip_dat)
        bind_geoip_dat(files.geoip_dat, log);
}

std::vector<const GeoSiteDomain *> GeoDataBinder::domains_of(const GeoSiteRule &rule) const {
    std::vector<const GeoSiteDomain *> out;
    auto it = categories_.find(rule.code());
    if (it == categories_.end())
        return out;
    const auto &wanted = rule.attributes();
    for (const auto &d : it->second) {
        bool all = std::all_of(wanted.begin(), wanted.end(), [&](const std::string &a) {
            return std::find(d.attributes.begin(), d.attributes.end(), a) != d.attributes.end();
        });
        if (all)
            out.push_back(&d);
    }
    return out;
}

void GeoDataBinder::bind_geosite(const std::filesystem::path &file, Logger &log) {
    const std::string example = "'GEOSITE," + geosite_rules_.front()->payload() + "'";
    if (file.empty()) {
        log.warn("no GeoSite.dat in the working directory: GEOSITE rules such as " + example +
                 " match nothing");
        return;
    }
    std::unordered_set<std::string> wanted;
    for (const auto *r : geosite_rules_)
        wanted.insert(r->code());
    try {
        GeoDataMappedFile mapped(file);
        categories_ = GeoSiteFile::read(mapped.data(), wanted);
    } catch (const GeoDataError &e) {
        log.warn(file.filename().string() + " cannot be read (" + e.what() +
                 "): GEOSITE rules such as " + example + " match nothing");
        categories_.clear();
        return;
    }
    std::unordered_set<std::string> reported;
    // Rules naming the same category and attributes share one matcher.
    std::map<std::pair<std::string, bool>, std::shared_ptr<const GeoSiteMatcher>> made;
    std::size_t bad_expressions = 0;
    for (auto *rule : geosite_rules_) {
        if (!categories_.count(rule->code())) {
            if (reported.insert(rule->code()).second)
                log.warn("GEOSITE category '" + rule->code() + "' is not in " +
                         file.filename().string() + "; rules naming it match nothing");
            continue;
        }
        std::string key = rule->code();
        for (const auto &a : rule->attributes())
            key += "@" + a;
        bool with_names = !listed_.count(rule);
        auto &matcher = made[{key, with_names}];
        if (!matcher)
            matcher = std::make_shared<const GeoSiteMatcher>(domains_of(*rule), with_names,
                                                             bad_expressions);
        rule->bind(matcher);
    }
    if (bad_expressions)
        log.warn(file.filename().string() + ": " + std::to_string(bad_expressions) +
                 " regular expressions of the categories in use do not compile and are left out");
}

void GeoDataBinder::index_names(const GeoSiteRule &rule, DomainIndex &index,
                                std::uint32_t position) const {
    if (!rule.matcher())
        return;
    const auto domains = domains_of(rule);
    const auto full = std::count_if(domains.begin(), domains.end(), [](const GeoSiteDomain *d) {
        return d->kind == GeoSiteDomain::Kind::Full;
    });
    index.reserve_more(full, domains.size() - full);
    for (const GeoSiteDomain *d : domains) {
        if (d->kind == GeoSiteDomain::Kind::Full)
            index.add_exact(GeoSiteMatcher::index_name(*d), position);
        else if (d->kind == GeoSiteDomain::Kind::Suffix)
            index.add_suffix(GeoSiteMatcher::index_name(*d), position);
    }
}

void GeoDataBinder::bind_geoip_dat(const std::filesystem::path &file, Logger &log) {
    for (auto *rule : geoip_rules_)
        if (rule->needs_data())
            rule->bind(nullptr); // matches nothing unless the file has its code
    if (file.empty()) {
        log.warn("no GeoIP.dat in the working directory (geodata-mode): GEOIP rules match only "
                 "LAN addresses");
        return;
    }
    std::unordered_set<std::string> wanted;
    for (const auto *r : geoip_rules_)
        if (r->needs_data())
            wanted.insert(ascii_lower(r->payload()));
    std::unordered_map<std::string, GeoIpDatEntry> entries;
    try {
        GeoDataMappedFile mapped(file);
        entries = GeoIpDatFile::read(mapped.data(), wanted);
    } catch (const GeoDataError &e) {
        log.warn(file.filename().string() + " cannot be read (" + e.what() +
                 "): GEOIP rules match only LAN addresses");
        return;
    }
    std::unordered_map<std::string, std::shared_ptr<const GeoIpDatRanges>> made;
    for (auto *rule : geoip_rules_) {
        if (!rule->needs_data())
            continue;
        std::string code = ascii_lower(rule->payload());
        auto it = entries.find(code);
        if (it == entries.end()) {
            if (made.emplace(code, nullptr).second)
                log.warn("GEOIP code '" + code + "' is not in " + file.filename().string() +
                         "; rules naming it match nothing");
            continue;
        }
        auto &ranges = made[code];
        if (!ranges) {
            auto r = std::make_shared<GeoIpDatRanges>();
            r->ranges = CidrSet(it->second.ranges);
            r->reverse_match = it->second.reverse_match;
            ranges = r;
        }
        rule->bind(ranges);
    }
}

} // namespace core
