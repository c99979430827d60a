/*
 * Declares the VLESS node record. "reality-opts" is flattened into publicKey and shortId, and
 * "grpc-opts" into grpcServiceName, while the WebSocket options keep a record of their own.
 */
#pragma once

#include "clash/node/proxy.h"
#include "clash/node/ws_opts.h"

/// A VLESS node (type "vless").
class VlessNode : public Proxy {
public:
    explicit VlessNode(const YamlMapping &map);

    std::optional<QString> uuid;
    std::optional<QString> network;
    std::optional<bool> tls;
    std::optional<bool> udp;
    std::optional<bool> skipCertVerify;
    std::optional<QString> clientFingerprint;
    std::optional<bool> xudp;
    std::optional<QString> fingerprint;
    std::optional<QString> flow;
    std::optional<QString> servername;
    /// "reality-opts"
    std::optional<QString> publicKey;
    std::optional<QString> shortId;
    std::optional<WsOpts> wsOpts;
    /// "grpc-opts"
    std::optional<QString> grpcServiceName;
};
