/*
 * Compiles the filter settings of a provider or group once, then tests proxies against them. The
 * filter texts are split on backquotes into regular expressions, and exclude-type on "|" into
 * controller type names. keeps_name checks the two expression lists and keeps_type the type list.
 */
#include "outbound/member_filter.h"

#include <stdexcept>

#include "common/ascii.h"
#include "outbound/proxy_factory.h"
#include "transport/http_head.h"

namespace core {

namespace {
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The `<=` lets the text after the last separator be taken. Empty parts are dropped: "a``b"
    // gives ["a","b"], and "" gives nothing.
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        std::string part = text.substr(start, end == std::string::npos ? end : end - start);
        if (!part.empty())
            out.push_back(std::move(part));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

std::vector<Regex> compile(const std::string &text, const char *key) {
    std::vector<Regex> out;
    for (const auto &part : split(text, '`')) {
        try {
            out.emplace_back(part);
        } catch (const std::invalid_argument &e) {
            // The compile error is rethrown naming the key and the failing part.
            throw std::invalid_argument(std::string(key) + " '" + part +
                                        "' is not a valid regular expression (" + e.what() + ")");
        }
    }
    return out;
}

} // namespace

MemberFilter::MemberFilter(const std::string &filter, const std::string &exclude_filter,
                           const std::string &exclude_type)
    : filters_(compile(filter, "filter")), excludes_(compile(exclude_filter, "exclude-filter")) {
    for (const auto &entry : split(exclude_type, '|')) {
        // Entries are trimmed and lowered before mapping, so " SS " becomes "Shadowsocks"; an
        // unknown type stays as its lowered text.
        std::string type(ascii_trim(entry));
        if (!type.empty())
            types_.push_back(controller_type_name(ascii_lower(type)));
    }
}

bool MemberFilter::keeps_name(std::string_view name) const {
    if (!filters_.empty()) {
        bool any = false;
        // A search, not a whole match. Once one expression matches, the rest are not tried.
        for (const auto &f : filters_)
            any = any || f.search(name);
        if (!any)
            return false;
    }
    for (const auto &x : excludes_)
        if (x.search(name))
            return false;
    return true;
}

bool MemberFilter::keeps_type(std::string_view type) const {
    for (const auto &t : types_)
        if (iequals(t, type))
            return false;
    return true;
}

} // namespace core
