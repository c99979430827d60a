#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "config/expected_status.h"
#include "outbound/proxy.h"
#include "transport/http_url.h"

namespace core {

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

} // namespace core
