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
    /// The provider's nodes: from its file in the working directory (its "path", or for a URL
    /// provider without one the file the core keeps for that URL), else from its URL. The file
    /// is read again whenever it changed since the last read, so the core's updates show;
    /// otherwise the list loaded before is reused. Never fails.
    QCoro::Task<QList<ProxyPtr>> loadProxies();

    /// The file the core keeps for a URL provider that names no path, relative to the working
    /// directory: "proxies/" + the first 16 hex digits of SHA-256(url) + ".yaml".
    static QString defaultPathFor(const QString &url);

    /// Nodes loaded on demand and kept once loaded; an inline provider's ("type: inline")
    /// are read with the document from its "payload".
    QList<ProxyPtr> proxies;

private:
    /// What the provider file looked like when it was last read; a read is skipped while it
    /// still looks the same.
    struct FileStamp {
        QString path;
        quint64 inode = 0; // the core replaces the file by a rename: a new inode
        qint64 size = -1;
        qint64 modifiedNs = 0;
        bool operator==(const FileStamp &) const = default;
    };
    static std::optional<FileStamp> stampOf(const QString &path);
    /// Reads the provider file; true when it gave nodes (they became `proxies`).
    bool readFile(const QString &path);

    std::optional<FileStamp> m_lastRead;
};

using ProxyProviderPtr = std::shared_ptr<ProxyProvider>;
