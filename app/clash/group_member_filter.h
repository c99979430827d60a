#pragma once

#include "clash/node/proxy.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

/// Which of the nodes a group takes from its providers and from "include-all" it keeps:
/// "filter" and "exclude-filter" over the node's name (several expressions joined by '`';
/// a node is kept when any filter matches and no exclusion does) and "exclude-type" over
/// its kind ("ss|http", or the controller's names "Shadowsocks|Http", any case). The core
/// fills its groups by the same rules; the node page shows what the core holds.
class GroupMemberFilter {
public:
    GroupMemberFilter() = default;
    GroupMemberFilter(const QString &filter, const QString &excludeFilter,
                      const QString &excludeType);

    bool keeps(const Proxy &proxy) const;

private:
    QList<QRegularExpression> m_filters;
    QList<QRegularExpression> m_excludes;
    /// Document type names, lower case.
    QStringList m_types;
};
