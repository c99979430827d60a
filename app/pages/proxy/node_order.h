#pragma once

#include <QList>
#include <QString>

#include <optional>

/// How the node page orders and filters its rows: the sort choices, a node's place in the
/// latency order and the search match.
namespace NodeOrder {

/// The sort a page shows; stored per group by its key text.
enum class Sort { Listed, Name, Latency };

/// A node's last test as the latency sort sees it.
struct Measured {
    std::optional<double> latencyInMs;
    std::optional<QString> status;
};

/// "name" / "latency"; empty for the listed order (nothing stored).
QString key(Sort sort);
/// The sort for a stored key; anything unknown is the listed order.
Sort fromKey(const QString &key);

/// Where a test puts a node in the latency sort: measured nodes first (by value), then failed,
/// then nodes the core cannot dial, then untested ones.
enum class LatencyRank { Measured, Failed, Unsupported, Untested };
LatencyRank rank(const std::optional<Measured> &measured);

/// Name order: case-insensitive, exact text breaking ties so the order is total.
bool nameLess(const QString &a, const QString &b);
/// Latency order over rank, then value; equal nodes keep their listed order (stable sort).
bool latencyLess(const std::optional<Measured> &a, const std::optional<Measured> &b);

/// Whether the query (trimmed, case-insensitive) occurs in the name as whole characters: a
/// match never starts or ends inside an emoji (half of a flag, a skin tone cut off).
bool matchesSearch(const QString &name, const QString &query);

} // namespace NodeOrder
