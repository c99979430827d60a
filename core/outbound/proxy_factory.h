#pragma once
#include "config/config.h"
#include "outbound/proxy.h"

namespace core {

/// Builds the outbound of one `proxies` entry. Types this core cannot dial become entries
/// that fail to dial. Throws ConfigError for a wrong shape (missing server, bad port).
ProxyPtr make_proxy(const ProxyConfig &config);

} // namespace core
