#pragma once

#include "clash/node/proxy.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class YamlMapping;

enum class ProxyProviderType { http };

namespace ProxyProviderTypeExOnString {
/// http for exactly "http"; no value for anything else.
std::optional<ProxyProviderType> toProxyProviderType(const QString &text);
}
/// "ProxyProviderType.http"
QString textForm(ProxyProviderType value);

/// A node list kept in a file of its own or fetched from a URL ("proxy-providers").
class ProxyProvider {
public:
    static std::shared_ptr<ProxyProvider> fromMap(const YamlMapping &map);

    /// The provider's key in "proxy-providers" (set by the reader).
    QString name;
    std::optional<ProxyProviderType> type;
    QString url;
    QString path;
    /// The provider's nodes: from its file in the working directory, else from its URL;
    /// the first non-empty list is kept. Never fails.
    QCoro::Task<QList<ProxyPtr>> loadProxies();

    /// Nodes loaded on demand and kept once loaded; an inline provider's ("type: inline")
    /// are read with the document from its "payload".
    QList<ProxyPtr> proxies;
};

using ProxyProviderPtr = std::shared_ptr<ProxyProvider>;
