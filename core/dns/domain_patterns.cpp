/*
 * Parses `dns`-section domain patterns into a map of exact names and an ordered list of wildcard
 * and `geosite:` entries, each carrying the caller's value. `bind_geosite` must run after all
 * `add` calls for `geosite:` entries to match anything. `find` checks the exact map first and then
 * the list in insertion order.
 */
#include "dns/domain_patterns.h"

#include <algorithm>
#include <unordered_set>

#include "common/ascii.h"
#include "rules/geodata_mapped_file.h"
#include "rules/geodata_wire.h"
#include "rules/geosite_file.h"
#include "transport/host_resolver.h"

namespace core {

bool DomainPatterns::add(std::string_view pattern, std::size_t value, std::string &error) {
    std::string text = ascii_lower(std::string(ascii_trim(pattern)));
    if (text.starts_with("geosite:")) {
        // Text after "geosite:" is kept. A leading '@' would leave an attribute with no category.
        std::string code = text.substr(8);
        if (code.empty() || code.starts_with("@")) {
            error = "'" + std::string(pattern) + "' names no GeoSite category";
            return false;
        }
        ordered_.push_back({std::move(code), true, value, nullptr});
        return true;
    }
    if (text.ends_with("."))
        text.pop_back(); // a fully qualified name
    std::string_view base = text;
    // At most one prefix is stripped. "+.example.com" leaves "example.com", and the text keeps its
    // prefix for matching.
    for (std::string_view prefix : {"+.", "*.", "."})
        if (base.starts_with(prefix)) {
            base.remove_prefix(prefix.size());
            break;
        }
    bool name_chars = std::all_of(base.begin(), base.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || static_cast<unsigned char>(c) >= 0x80;
    });
    // The leading-dot check catches doubled prefixes such as "..example.com" or "*..x".
    if (base.empty() || !name_chars || base.starts_with(".") || base.find("..") != base.npos) {
        error = "'" + std::string(pattern) +
                "' is not a domain pattern (example.com, *.example.com, +.example.com, "
                ".example.com or geosite:code)";
        return false;
    }
    // An unchanged length means no prefix was stripped, so the name is exact. `emplace` keeps the
    // first value added for a name.
    if (base.size() == text.size())
        exact_.emplace(std::move(text), value); // an earlier entry for the name stays
    else
        ordered_.push_back({std::move(text), false, value, nullptr});
    return true;
}

bool DomainPatterns::has_geosite() const {
    return std::any_of(ordered_.begin(), ordered_.end(),
                       [](const Pattern &p) { return p.geosite; });
}

void DomainPatterns::bind_geosite(const std::filesystem::path &file, Logger &log,
                                  const std::string &where) {
    if (!has_geosite())
        return;
    // "code@attribute" narrows a category to the entries carrying the attribute.
    auto split = [](const std::string &text) {
        auto at = text.find('@');
        return std::pair{text.substr(0, at),
                         at == std::string::npos ? std::string() : text.substr(at + 1)};
    };
    // Only the categories named by entries are read from the file.
    std::unordered_set<std::string> wanted;
    for (const auto &p : ordered_)
        if (p.geosite)
            wanted.insert(split(p.text).first);
    if (file.empty()) {
        log.warn(where + ": geosite: entries need GeoSite.dat in the working directory, which "
                         "is missing; they match nothing");
        return;
    }
    GeoSiteCategories categories;
    try {
        GeoDataMappedFile mapped(file);
        categories = GeoSiteFile::read(mapped.data(), wanted);
    } catch (const GeoDataError &e) {
        log.warn(where + ": " + file.string() + ": " + e.what() +
                 "; geosite: entries match nothing");
        return;
    }
    for (auto &p : ordered_) {
        if (!p.geosite)
            continue;
        auto [code, attribute] = split(p.text);
        auto found = categories.find(code);
        if (found == categories.end()) {
            log.warn(where + ": GeoSite category '" + code + "' is not in " + file.string() +
                     "; its entry matches nothing");
            continue;
        }
        std::vector<const GeoSiteDomain *> domains;
        // An empty attribute takes every domain of the category.
        for (const auto &d : found->second)
            if (attribute.empty() || std::find(d.attributes.begin(), d.attributes.end(),
                                               attribute) != d.attributes.end())
                domains.push_back(&d);
        std::size_t bad = 0;
        p.matcher = std::make_shared<GeoSiteMatcher>(domains, true, bad);
    }
}

std::optional<std::size_t> DomainPatterns::find(std::string_view host) const {
    // Skipping an empty map avoids building a string for each lookup.
    if (!exact_.empty()) {
        auto it = exact_.find(std::string(host));
        if (it != exact_.end())
            return it->second;
    }
    for (const auto &p : ordered_) {
        // `geosite` entries left unbound have a null matcher and match nothing.
        if (p.geosite ? (p.matcher && p.matcher->match(host)) : host_matches_pattern(p.text, host))
            return p.value;
    }
    return std::nullopt;
}

} // namespace core
