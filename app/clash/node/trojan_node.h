#pragma once

#include "clash/node/proxy.h"

#include <QStringList>

/// A Trojan node (type "trojan").
class TrojanNode : public Proxy {
public:
    explicit TrojanNode(const YamlMapping &map);

    QString password;
    std::optional<QString> clientFingerprint;
    std::optional<QString> fingerprint;
    std::optional<bool> udp;
    std::optional<QString> sni;
    /// Only when "alpn" is a sequence.
    std::optional<QStringList> alpn;
    std::optional<bool> skipCertVerify;
};
