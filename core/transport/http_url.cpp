#include "transport/http_url.h"

#include "common/parse_int.h"

namespace core {

std::optional<HttpUrl> parse_http_url(const std::string &text) {
    HttpUrl u;
    std::string rest;
    if (text.rfind("http://", 0) == 0) {
        rest = text.substr(7);
    } else if (text.rfind("https://", 0) == 0) {
        rest = text.substr(8);
        u.https = true;
        u.port = 443;
    } else {
        return std::nullopt;
    }
    // The path starts at the first slash and keeps the query; with no slash it stays "/".
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos)
        u.path = rest.substr(slash);
    // For "[::1]:8080" the host is "::1" without brackets and the port is 8080.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        u.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            // A port that does not parse rejects the whole URL instead of falling back to the
            // default.
            auto p = parse_int<std::uint16_t>(std::string_view(authority).substr(close + 2), 1);
            if (!p)
                return std::nullopt;
            u.port = *p;
        }
    } else {
        // The last colon splits host from port: "example.com:8080" gives "example.com" and 8080.
        auto colon = authority.rfind(':');
        u.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            auto p = parse_int<std::uint16_t>(std::string_view(authority).substr(colon + 1), 1);
            if (!p)
                return std::nullopt;
            u.port = *p;
        }
    }
    if (u.host.empty())
        return std::nullopt;
    return u;
}

} // namespace core
