/*
 * Decides whether a controller request may be answered, from whether the peer is on this machine,
 * the configured secret, the Host header and the browser Origin, and adds the matching CORS
 * headers to replies. refusal logs each refusal as a warning and returns its reason, or nullopt to
 * allow. add_cors echoes the origin or "*" and, only for OPTIONS preflights, adds allowed methods,
 * headers, cache time and the private-network grant. reload_path confines a document path to the
 * working directory.
 */
#include "api/web_access.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/parse_int.h"
#include "provider/provider_path.h"

namespace core {

namespace {

bool loopback(const asio::ip::address &a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
    return a.is_loopback();
}

/// The header's value, or nullopt when the request has none (or an empty one).
std::optional<std::string> header(const HttpRequest &request, std::string_view name) {
    std::string value(ascii_trim(request.header(name)));
    if (value.empty())
        return std::nullopt;
    return value;
}

/// The name part of a Host value ("[::1]:9090" → "::1"), lower case; nullopt when the value
/// is no host[:port].
std::optional<std::string> host_name(const std::string &host) {
    std::string name, port;
    // host is never empty here, because header() turns an empty value into nullopt.
    if (host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        name = host.substr(1, close - 1);
        std::string rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port = rest.substr(1);
        }
    } else {
        auto colon = host.find(':');
        name = host.substr(0, colon);
        if (colon != std::string::npos) {
            port = host.substr(colon + 1);
            // A second colon outside brackets means an unbracketed IPv6 address, which is refused,
            // e.g. "fe80::1" splits into "fe80" and ":1".
            if (port.find(':') != std::string::npos)
                return std::nullopt;
        }
    }
    // A port, when present, must be a number from 0 to 65535; "localhost:" with an empty port is
    // still accepted.
    if (name.empty() || (!port.empty() && !parse_int(port, 0, 65535)))
        return std::nullopt;
    return ascii_lower(name);
}

bool host_allowed(const std::string &host, const HttpRequest &request) {
    auto name = host_name(host);
    if (!name)
        return false;
    // Loopback names pass whatever the server is bound to; any other Host must be an address
    // literal equal to the bound address, so a wildcard bind accepts no other name.
    if (*name == "localhost" || *name == "127.0.0.1" || *name == "::1")
        return true;
    const auto &bound = request.listen.address();
    if (bound.is_unspecified())
        return false;
    error_code ec;
    auto given = asio::ip::make_address(*name, ec);
    return !ec && given == bound;
}

std::string origin_key(std::string_view origin) {
    while (!origin.empty() && origin.back() == '/')
        origin.remove_suffix(1);
    return ascii_lower(std::string(origin));
}

} // namespace

std::optional<std::string> WebAccess::refusal(const HttpRequest &request, std::string_view api,
                                              Logger &log) const {
    auto refuse = [&](std::string reason) -> std::optional<std::string> {
        log.warn("refused " + std::string(api) + " request " + request.method + " " + request.path +
                 " from " + request.peer.address().to_string() + ": " + reason);
        return reason;
    };
    bool local_peer = loopback(request.peer.address());
    // Without a secret, only clients on this machine are served at all.
    if (secret.empty() && !local_peer)
        return refuse("a secret is required for clients on other machines");
    auto host = header(request, "Host");
    if (!host) {
        // HTTP/1.0 tools send none; a page in a browser always does.
        if (!local_peer)
            return refuse("no Host from another machine");
    } else if (loopback(request.listen.address()) || secret.empty()) {
        if (!host_allowed(*host, request))
            return refuse("Host '" + *host + "' is not this machine");
    }
    auto origin = header(request, "Origin");
    if (!origin)
        return std::nullopt; // not a browser page: curl, the app
    std::string key = origin_key(*origin);
    if (host && key == "http://" + ascii_lower(*host))
        return std::nullopt;
    for (const auto &allowed : allow_origins)
        if (allowed == "*" || origin_key(allowed) == key)
            return std::nullopt;
    return refuse("Origin '" + *origin + "' is not allowed");
}

void WebAccess::add_cors(HttpResult &result, const HttpRequest &request) const {
    auto origin = header(request, "Origin");
    if (!origin)
        return;
    // With "*" listed every origin is answered with "*"; otherwise the request's own Origin is
    // echoed, and Vary tells caches the reply depends on it.
    bool any = std::find(allow_origins.begin(), allow_origins.end(), "*") != allow_origins.end();
    result.headers.emplace_back("Access-Control-Allow-Origin", any ? "*" : *origin);
    result.headers.emplace_back("Vary", "Origin");
    if (request.method != "OPTIONS")
        return;
    result.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE");
    result.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, Authorization");
    result.headers.emplace_back("Access-Control-Max-Age", "300");
    // The private-network grant is sent only when configured and the preflight asked for it.
    if (allow_private_network && header(request, "Access-Control-Request-Private-Network"))
        result.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
}

std::optional<std::filesystem::path> reload_path(const std::filesystem::path &work_dir,
                                                 const std::string &path, Logger &log) {
    // Yields nullopt, after a warning, when the path leads outside the working directory.
    auto file = ProviderPath::confine(work_dir, path);
    if (!file)
        log.warn("refused to load " + path + ": outside the working directory");
    return file;
}

} // namespace core
