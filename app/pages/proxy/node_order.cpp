/*
 * Helpers behind the node page's sort and search. They turn sort choices into stored text and
 * back, place a test result in a rank bucket, order nodes by rank then value or by folded name,
 * and match a search as whole graphemes.
 */
#include "pages/proxy/node_order.h"

#include "pages/proxy/latency_text.h"

#include <QTextBoundaryFinder>

namespace NodeOrder {

QString key(Sort sort) {
    switch (sort) {
    case Sort::Name:
        return QStringLiteral("name");
    case Sort::Latency:
        return QStringLiteral("latency");
    case Sort::Listed:
        break;
    }
    return {};
}

Sort fromKey(const QString &key) {
    if (key == u"name")
        return Sort::Name;
    if (key == u"latency")
        return Sort::Latency;
    return Sort::Listed;
}

LatencyRank rank(const std::optional<Measured> &measured) {
    if (!measured)
        return LatencyRank::Untested;
    if (measured->status == u"unsupported")
        return LatencyRank::Unsupported;
    const std::optional<double> value = measured->latencyInMs;
    // 0 and no value draw nothing: the row reads as not tested.
    if (!value || *value == 0)
        return LatencyRank::Untested;
    if (*value < 0 || *value >= LatencyText::kFailedFrom)
        return LatencyRank::Failed;
    return LatencyRank::Measured;
}

bool nameLess(const QString &a, const QString &b) {
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a < b;
}

bool latencyLess(const std::optional<Measured> &a, const std::optional<Measured> &b) {
    const LatencyRank rankA = rank(a);
    const LatencyRank rankB = rank(b);
    if (rankA != rankB)
        return rankA < rankB;
    // Within one non-measured rank every node compares equal, so a stable sort keeps them in
    // listed order. Only the Measured rank is sure to hold a value to dereference.
    if (rankA != LatencyRank::Measured)
        return false;
    return *a->latencyInMs < *b->latencyInMs;
}

bool matchesSearch(const QString &name, const QString &query) {
    const QString wanted = query.trimmed();
    if (wanted.isEmpty())
        return true;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    // Every case-insensitive occurrence is tried, advancing by one so overlapping hits count too.
    // For example, a hit that starts halfway through a flag pair is skipped and the search moves
    // to the next occurrence.
    for (qsizetype at = name.indexOf(wanted, 0, Qt::CaseInsensitive); at >= 0;
         at = name.indexOf(wanted, at + 1, Qt::CaseInsensitive)) {
        graphemes.setPosition(at);
        if (!graphemes.isAtBoundary())
            continue;
        graphemes.setPosition(at + wanted.size());
        if (graphemes.isAtBoundary())
            return true;
    }
    return false;
}

} // namespace NodeOrder
