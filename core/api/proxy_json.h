#pragma once
#include "common/json.h"
#include "outbound/proxy.h"

namespace core {

/// A proxy or group as the controller shows it: name, type, udp, history; groups add
/// `all` and (except load-balance and relay) `now`.
json::Value proxy_to_json(const Proxy &proxy);

} // namespace core
