/*
 * Decides which nodes a group keeps, built from the group's filter, exclude-filter and
 * exclude-type texts. The constructor compiles the expressions and normalises the type names once.
 * keeps then checks the node's type first, then the name filters, then the exclusions.
 */
#include "clash/group_member_filter.h"

#include <QDebug>

namespace {
QList<QRegularExpression> compile(const QString &text, const char *key) {
    QList<QRegularExpression> out;
    // Parts are split on '`' with empty parts skipped, so "HK`JP" gives two expressions and a lone
    // "`" gives none.
    for (const QString &part : text.split(u'`', Qt::SkipEmptyParts)) {
        QRegularExpression expression(part, QRegularExpression::UseUnicodePropertiesOption);
        // The core refuses a document whose group filter does not compile, so such a group
        // never runs; kept here it matches nothing rather than everything.
        if (!expression.isValid())
            qWarning().noquote() << key << part << "is not a valid regular expression:"
                                 << expression.errorString();
        out.append(std::move(expression));
    }
    return out;
}

// "exclude-type" may name kinds as the controller reports them.
QString documentType(const QString &name) {
    const QString lower = name.trimmed().toLower();
    if (lower == u"shadowsocks")
        return QStringLiteral("ss");
    if (lower == u"shadowsocksr")
        return QStringLiteral("ssr");
    return lower;
}
} // namespace

GroupMemberFilter::GroupMemberFilter(const QString &filter, const QString &excludeFilter,
                                     const QString &excludeType)
    : m_filters(compile(filter, "filter")), m_excludes(compile(excludeFilter, "exclude-filter")) {
    // Entries are split on '|' and normalised, and empty ones are dropped, so "ss||Http" keeps
    // "ss" and "http".
    for (const QString &entry : excludeType.split(u'|')) {
        const QString type = documentType(entry);
        if (!type.isEmpty())
            m_types.append(type);
    }
}

bool GroupMemberFilter::keeps(const Proxy &proxy) const {
    if (m_types.contains(proxy.type.trimmed().toLower()))
        return false;
    const QString name = proxy.name();
    const auto matches = [&name](const QRegularExpression &expression) {
        return expression.isValid() && expression.match(name).hasMatch();
    };
    // With no filter expressions every name passes this step. Otherwise at least one valid
    // expression must match.
    if (!m_filters.isEmpty() && std::none_of(m_filters.begin(), m_filters.end(), matches))
        return false;
    return std::none_of(m_excludes.begin(), m_excludes.end(), matches);
}
