/*
 * Holds an HTTP node's optional settings, each read once by the constructor; a key missing from
 * the mapping leaves its field empty.
 */
#pragma once

#include "clash/node/node_enums.h"
#include "clash/node/proxy.h"

/// An HTTP proxy node (type "http").
class HttpNode : public Proxy {
public:
    explicit HttpNode(const YamlMapping &map);

    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<bool> tls;
    std::optional<bool> skipCertVerify;
    std::optional<QString> sni;
    std::optional<QString> fingerprint;
    std::optional<IPVersion> ipVersion;
};
