/*
 * Declares the VMess node record. Every field is optional, and wsOpts is present only when the
 * document's "ws-opts" is a mapping.
 */
#pragma once

#include "clash/node/proxy.h"
#include "clash/node/ws_opts.h"

/// A VMess node (type "vmess").
class VmessNode : public Proxy {
public:
    explicit VmessNode(const YamlMapping &map);

    std::optional<QString> uuid;
    std::optional<int> alterId;
    std::optional<QString> cipher;
    std::optional<bool> udp;
    std::optional<bool> tls;
    std::optional<QString> fingerprint;
    std::optional<QString> clientFingerprint;
    std::optional<bool> skipCertVerify;
    std::optional<QString> network;
    std::optional<QString> servername;
    std::optional<WsOpts> wsOpts;
};
