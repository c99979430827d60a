#pragma once

#include "engine/connection_info.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <memory>

/// The connections page's rows: the core's live connections that match the filter, newest
/// first. Each message of the feed is merged in place, keyed by id: a new connection is
/// inserted where it sorts, one that is gone is removed, changed totals are a dataChanged of
/// the rows concerned; the durations move on with one dataChanged for all rows. Nothing is
/// reset but on a new filter.
class ConnectionListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        AddressRole,
        NetworkRole,
        RuleRole,
        ChainRole,
        UploadRole,
        DownloadRole,
        DurationRole,
    };

    explicit ConnectionListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }
    const ConnectionEntry &entry(int row) const { return m_rows.at(row); }

    /// Brings the rows to `list`, as of `nowMs` (milliseconds since the epoch) for durations.
    void apply(std::shared_ptr<const ConnectionList> list, qint64 nowMs);
    /// Shows only the connections whose address, rule or chain holds `filter` (any case).
    void setFilter(const QString &filter);
    QString filter() const { return m_filter; }
    /// Forgets every row (the core went away).
    void clear();

    static bool matches(const ConnectionEntry &entry, const QString &filter);

signals:
    void countChanged();

private:
    bool shown(const ConnectionEntry &entry) const;

    QList<ConnectionEntry> m_rows;
    std::shared_ptr<const ConnectionList> m_last;
    QString m_filter;
    qint64 m_nowMs = 0;
    /// The rows of one run of new connections, kept between messages for its capacity.
    QList<ConnectionEntry> m_inserting;
};
