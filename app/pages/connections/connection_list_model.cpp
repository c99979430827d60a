/*
 * Keeps the connections page's rows in step with the core's messages, showing only the entries
 * that pass the filter. `apply` walks the stored rows and the incoming list together, in list
 * order, and emits removes and inserts as it goes. It then sends one `dataChanged` over the span
 * of changed totals and one over the durations of every row. The whole message is kept in
 * `m_last`, hidden entries included, so `setFilter` can rebuild the rows from it with a reset, and
 * `clear` drops both. Durations are computed when read, from the `m_nowMs` of the last `apply`.
 */
#include "pages/connections/connection_list_model.h"

#include "clash/subscription_info.h"

ConnectionListModel::ConnectionListModel(QObject *parent) : QAbstractListModel(parent) {}

int ConnectionListModel::rowCount(const QModelIndex &parent) const {
    // A flat list: only the invisible root has rows, and any valid parent reports none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ConnectionListModel::data(const QModelIndex &index, int role) const {
    // An invalid index, or one past the current rows, yields an empty QVariant.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ConnectionEntry &row = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    // DisplayRole falls through to the address, so a plain view shows the address.
    case Qt::DisplayRole:
    case AddressRole:
        return row.address;
    case NetworkRole:
        return row.network;
    case RuleRole:
        return row.rule;
    case ChainRole:
        return row.chain;
    case UploadRole:
        // Totals are returned as text, not numbers: 1536 bytes reads as "1.5 KB" and 2048 as "2
        // KB".
        return SubscriptionInfo::formatBytes(quint64(row.upload));
    case DownloadRole:
        return SubscriptionInfo::formatBytes(quint64(row.download));
    case DurationRole:
        // A start of 0 (unparsed) gives an empty text. Otherwise the elapsed time is measured
        // against the last message's clock: a start of 1700000001000 with m_nowMs 1700000063500 is
        // 62500 ms, shown as "1:02".
        return row.startMs > 0 ? ConnectionEntry::durationText(m_nowMs - row.startMs) : QString();
    }
    return {};
}

QHash<int, QByteArray> ConnectionListModel::roleNames() const {
    // These are the names QML delegates use; IdRole is exposed as "connectionId".
    return {{IdRole, "connectionId"},   {AddressRole, "address"},  {NetworkRole, "network"},
            {RuleRole, "rule"},         {ChainRole, "chain"},      {UploadRole, "upload"},
            {DownloadRole, "download"}, {DurationRole, "duration"}};
}

bool ConnectionListModel::matches(const ConnectionEntry &entry, const QString &filter) {
    // An empty filter shows everything. Otherwise it is a case-insensitive substring of address,
    // rule or chain; network is not searched.
    return filter.isEmpty() || entry.address.contains(filter, Qt::CaseInsensitive) ||
           entry.rule.contains(filter, Qt::CaseInsensitive) ||
           entry.chain.contains(filter, Qt::CaseInsensitive);
}

bool ConnectionListModel::shown(const ConnectionEntry &entry) const {
    return matches(entry, m_filter);
}

void ConnectionListModel::apply(std::shared_ptr<const ConnectionList> list, qint64 nowMs) {
    // The full list is kept so a later setFilter can show entries that are hidden now.
    m_last = std::move(list);
    m_nowMs = nowMs;
    const std::vector<ConnectionEntry> &incoming = m_last->connections;
    // Taken before the walk so countChanged fires only when the net row count differs.
    const int before = count();
    // Both sides are in list order and a connection never moves in it (its start is fixed):
    // one walk from the top finds what is gone, new and changed. Changes happen at or below
    // the walk, so the rows above it keep their index.
    qsizetype row = 0;
    // Index into incoming; skipHidden keeps it on a shown entry or at the end, so hidden entries
    // never take part in matching.
    size_t next = 0;
    // These bound the rows whose totals changed. One dataChanged covers the whole span, including
    // unchanged rows between them.
    int firstChanged = -1;
    int lastChanged = -1;
    const auto skipHidden = [&] {
        while (next < incoming.size() && !shown(incoming[next]))
            ++next;
    };
    skipHidden();
    while (row < m_rows.size() || next < incoming.size()) {
        // Same id: the row is kept, and only its totals are refreshed; the other fields stay as
        // first received.
        if (next < incoming.size() && row < m_rows.size() && m_rows[row].id == incoming[next].id) {
            ConnectionEntry &kept = m_rows[row];
            if (kept.upload != incoming[next].upload || kept.download != incoming[next].download) {
                kept.upload = incoming[next].upload;
                kept.download = incoming[next].download;
                if (firstChanged < 0)
                    firstChanged = int(row);
                lastChanged = int(row);
            }
            ++row;
            ++next;
            skipHidden();
            continue;
        }
        // The row sorts before the next shown incoming entry (or the input is used up), so it is
        // not in the new list and is removed.
        if (row < m_rows.size() && (next == incoming.size() ||
                                    ConnectionEntry::listedBefore(m_rows[row], incoming[next]))) {
            // Gone: this row and those after it that also sort before the next incoming one.
            qsizetype end = row + 1;
            // The run stops at a row whose id is the next incoming one, or one not sorting before
            // it. Rows d,c,b,a against incoming d,a: d matches, then c and b sort before a and go,
            // giving one "remove 1-2".
            while (end < m_rows.size() &&
                   (next == incoming.size() ||
                    ConnectionEntry::listedBefore(m_rows[end], incoming[next])) &&
                   !(next < incoming.size() && m_rows[end].id == incoming[next].id))
                ++end;
            beginRemoveRows({}, int(row), int(end - 1));
            m_rows.remove(row, end - row);
            endRemoveRows();
            continue;
        }
        // New: this connection and the following ones that sort before the current row.
        m_inserting.clear();
        // Reached when the next incoming entry sorts before the current row, or all rows are used.
        // Rows c,a against incoming c,b,a: b sorts before a and is inserted at row 1.
        while (
            next < incoming.size() &&
            (row == m_rows.size() || ConnectionEntry::listedBefore(incoming[next], m_rows[row]))) {
            m_inserting.append(incoming[next]);
            ++next;
            skipHidden();
        }
        beginInsertRows({}, int(row), int(row + m_inserting.size() - 1));
        // Default rows are inserted, then the run is moved in; m_inserting is only a staging list
        // whose capacity is reused.
        m_rows.insert(row, m_inserting.size(), ConnectionEntry());
        std::move(m_inserting.begin(), m_inserting.end(), m_rows.begin() + row);
        endInsertRows();
        // Skip the inserted rows: they already equal incoming entries that have been consumed.
        row += m_inserting.size();
        m_inserting.clear();
    }
    if (firstChanged >= 0)
        emit dataChanged(index(firstChanged), index(lastChanged), {UploadRole, DownloadRole});
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {DurationRole});
    if (count() != before)
        emit countChanged();
}

// Setting the same filter again causes no reset.
void ConnectionListModel::setFilter(const QString &filter) {
    if (filter == m_filter)
        return;
    const int before = count();
    beginResetModel();
    m_filter = filter;
    m_rows.clear();
    // Before the first message, or after clear, m_last is null and the rows stay empty.
    if (m_last)
        for (const ConnectionEntry &entry : m_last->connections)
            if (shown(entry))
                m_rows.append(entry);
    endResetModel();
    if (count() != before)
        emit countChanged();
}

void ConnectionListModel::clear() {
    // Dropped even when there are no rows, so a later setFilter cannot bring back old connections.
    m_last.reset();
    // Already empty: no reset and no countChanged.
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
    emit countChanged();
}
