#pragma once
#include "config/config.h"
#include "outbound/proxy.h"

namespace core {

/// Builds the outbound of one `proxies` entry. Types this core cannot dial become entries
/// that fail to dial. Throws ConfigError for a wrong shape (missing server, bad port).
ProxyPtr make_proxy(const ProxyConfig &config);
/// The same, reading the fields from `fields` (the entry as a map) rather than parsing the
/// config's definition again.
ProxyPtr make_proxy(const ProxyConfig &config, const YAML::Node &fields);

/// The name the controller reports for a `type` of the document ("ss" -> "Shadowsocks");
/// a type it does not know comes back as written.
std::string controller_type_name(const std::string &config_type);

} // namespace core
