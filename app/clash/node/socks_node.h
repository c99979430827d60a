/*
 * Declares the socks5 node record. Each field stays empty when its key is absent; ipVersion also
 * stays empty when its text is unrecognised.
 */
#pragma once

#include "clash/node/node_enums.h"
#include "clash/node/proxy.h"

/// A SOCKS5 node (type "socks5").
class SocksNode : public Proxy {
public:
    explicit SocksNode(const YamlMapping &map);

    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<bool> tls;
    std::optional<QString> fingerprint;
    std::optional<bool> skipCertVerify;
    std::optional<bool> udp;
    std::optional<IPVersion> ipVersion;
};
