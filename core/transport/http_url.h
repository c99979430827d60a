#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace core {

/// The parts of an http:// or https:// URL a client needs.
struct HttpUrl {
    bool https = false;
    std::string host; ///< without brackets for IPv6
    std::uint16_t port = 80;
    std::string path = "/"; ///< with the query
};

/// nullopt when the text is not an http(s) URL with a host and a valid port.
std::optional<HttpUrl> parse_http_url(const std::string &text);

} // namespace core
