#pragma once

#include "clash/node/node_enums.h"
#include "clash/node/plugin_options.h"
#include "clash/node/proxy.h"
#include "clash/node/smux.h"

/// A Shadowsocks node (type "ss").
class SSNode : public Proxy {
public:
    /// Throws ConfigReadError when "smux" or "plugin-opts" is present but not a mapping.
    explicit SSNode(const YamlMapping &map);

    std::optional<QString> cipher;
    std::optional<QString> password;
    std::optional<bool> udp;
    std::optional<bool> udpOverTcp;
    std::optional<int> udpOverTcpVersion;
    std::optional<IPVersion> ipVersion;
    std::optional<Smux> smux;
    std::optional<SSPluginType> plugin;
    std::optional<PluginOptions> pluginOptions;
};
