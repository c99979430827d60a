#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "config/expected_status.h"
#include "outbound/proxy.h"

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

/// One latency measurement.
struct DelayResult {
    std::optional<int> delay_ms; ///< set on success
    bool timed_out = false;
    std::string error;
};

/// Measures an HTTP HEAD to `url` through `proxy`, timed from connection start to the first
/// bytes of the answer, which must carry a status `expected` accepts. http and https URLs.
/// Records the result in the proxy's history.
awaitable<DelayResult> probe_delay(Proxy &proxy, const std::string &url,
                                   std::chrono::milliseconds timeout, const DialContext &ctx,
                                   const ExpectedStatus &expected = {});

/// Runs all tasks concurrently on the current executor and returns when every one ended.
awaitable<void> run_all(std::vector<std::function<awaitable<void>()>> tasks);

} // namespace core
