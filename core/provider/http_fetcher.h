#pragma once
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "outbound/proxy.h"
#include "transport/http_url.h"

namespace core {

/// A small HTTP/1.1 GET client for provider documents: http and https, redirects,
/// Content-Length, chunked and close-delimited bodies, a size limit and one overall deadline.
class HttpFetcher {
public:
    struct Options {
        std::chrono::milliseconds timeout{20000};
        std::size_t body_limit = 64u << 20;
        int max_redirects = 5;
        /// Sent with every request; a User-Agent here replaces the default one.
        std::vector<std::pair<std::string, std::string>> headers;
        /// The outbound every request goes through; none: straight to the server.
        ProxyPtr via;
    };

    /// The body of a 200 answer. Throws std::runtime_error naming what went wrong.
    static awaitable<std::string> get(std::string url, const DialContext &ctx, Options options);

    /// Checks a redirect from `from` to the absolute `location`: throws for one from https to
    /// http (or to no http(s) URL); one to another host drops the headers but User-Agent.
    static void follow_redirect(const HttpUrl &from, const std::string &location,
                                std::vector<std::pair<std::string, std::string>> &headers);
};

} // namespace core
