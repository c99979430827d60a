#pragma once
#include "common/json.h"
#include "outbound/proxy.h"

namespace core {

/// A proxy or group as the controller shows it: name, type, udp, history; groups add
/// `all` and (except load-balance and relay) `now`; nodes that cannot be dialled add
/// `unsupported: true` and `unsupported-reason`.
json::Value proxy_to_json(const Proxy &proxy);

} // namespace core
