/*
 * Declares the ShadowsocksR node record; each field is empty when its key is absent from the
 * node's mapping.
 */
#pragma once

#include "clash/node/proxy.h"

/// A ShadowsocksR node (type "ssr").
class SSRNode : public Proxy {
public:
    explicit SSRNode(const YamlMapping &map);

    std::optional<QString> cipher;
    std::optional<QString> password;
    std::optional<QString> obfs;
    std::optional<QString> protocol;
    std::optional<QString> obfsParam;
    std::optional<QString> protocolParam;
    std::optional<bool> udp;
};
