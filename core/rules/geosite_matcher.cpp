/*
 * Compiles one GeoSite category's domains into a matcher. Full and suffix names go into a
 * DomainIndex when asked for, keywords into a list of lower-case substrings, and regular
 * expressions into one alternation. match() tries these in that order and stops at the first that
 * hits.
 */
#include "rules/geosite_matcher.h"

#include <stdexcept>

#include "common/ascii.h"

namespace core {

// Names are lower-cased, and a suffix loses one leading dot, so ".example.com" and "example.com"
// are indexed alike.
std::string GeoSiteMatcher::index_name(const GeoSiteDomain &domain) {
    std::string name = ascii_lower(domain.value);
    if (domain.kind == GeoSiteDomain::Kind::Suffix && name.starts_with("."))
        name.erase(0, 1);
    return name;
}

GeoSiteMatcher::GeoSiteMatcher(const std::vector<const GeoSiteDomain *> &domains,
                               bool with_names, std::size_t &bad_expressions) {
    std::string alternation;
    for (const GeoSiteDomain *d : domains) {
        switch (d->kind) {
        case GeoSiteDomain::Kind::Full:
            // When with_names is false, full and suffix names are not added to this matcher's
            // index.
            if (with_names)
                names_.add_exact(index_name(*d), 0);
            break;
        case GeoSiteDomain::Kind::Suffix:
            if (with_names)
                names_.add_suffix(index_name(*d), 0);
            break;
        case GeoSiteDomain::Kind::Keyword:
            // An empty keyword is skipped because it would be found in every host.
            if (!d->value.empty())
                keywords_.push_back(ascii_lower(d->value));
            break;
        case GeoSiteDomain::Kind::Regex:
            try {
                Regex check(d->value); // one bad expression must not spoil the others
                // Each expression gets its own non-capturing group: a and b|c become
                // (?:a)|(?:b|c), so an alternation inside one cannot reach its neighbours.
                alternation += (alternation.empty() ? "(?:" : "|(?:") + d->value + ")";
            } catch (const std::invalid_argument &) {
                ++bad_expressions;
            }
            break;
        }
    }
    if (!alternation.empty()) {
        try {
            pattern_.emplace(alternation);
        } catch (const std::invalid_argument &) {
            ++bad_expressions; // parts that only fail together (an unbalanced group)
        }
    }
}

bool GeoSiteMatcher::match(std::string_view host) const {
    if (host.empty())
        return false;
    if (names_.first_match(host) != DomainIndex::none)
        return true;
    for (const auto &k : keywords_)
        if (host.find(k) != std::string_view::npos)
            return true;
    // pattern_ stays empty when there was no valid expression or the joined one failed, and then
    // nothing matches by expression.
    return pattern_ && pattern_->search(host);
}

} // namespace core
