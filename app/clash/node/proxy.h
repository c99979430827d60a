#pragma once

#include "clash/node/clash_node.h"

#include <QString>

#include <memory>
#include <optional>

class YamlMapping;

/// One entry of a configuration's "proxies" (or of a provider file). The base
/// record keeps what every kind has; kinds the app knows add their own fields.
class Proxy : public ClashNode {
public:
    explicit Proxy(const YamlMapping &map);

    /// The record for a node of the given "type": the matching kind for trojan,
    /// ss, ssr, http, vmess, socks5 and vless, the base record for anything else.
    static std::shared_ptr<Proxy> fromClashMap(const QString &type, const YamlMapping &map);

    QString name() const override;

    /// The name as written, emoji in marked form.
    QString _name;
    QString server;
    std::optional<int> port;
    /// The document's "type" text as written (empty when absent).
    QString type;
};

using ProxyPtr = std::shared_ptr<Proxy>;
