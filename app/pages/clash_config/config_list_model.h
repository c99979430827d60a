#pragma once

#include "clash/clash_config.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QtQml/qqmlregistration.h>

#include <functional>

/// The cards of the configuration list: one row per stored configuration, in stored order.
class ConfigListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the configuration list")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        SourcePathRole,
        CheckedRole,
        RefreshableRole,
        /// used / total in [0, 1], or -1 when the server gave no total.
        UsageRatioRole,
        /// "12.3 GB / 100 GB", "12.3 GB" without a total, empty when nothing is known.
        UsageTextRole,
        /// "到期 2027-01-31", the expired text when past, empty without a date.
        ExpiryTextRole,
        ExpiredRole,
        /// "上次更新 01-17 08:30", empty before the first good update.
        LastUpdateTextRole,
    };

    explicit ConfigListModel(QObject *parent = nullptr);

    /// Replaces the rows; the entry whose source path is checkedSourcePath carries the check.
    void setConfigs(const QList<ClashConfigPtr> &configs, const QString &checkedSourcePath);
    ClashConfigPtr configAt(int row) const;
    /// Tells the views that the row of sourcePath changed (its subscription details).
    void configChanged(const QString &sourcePath);
    const QList<ClashConfigPtr> &configs() const { return m_configs; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    /// Expiry is judged against this clock (tests pin it).
    void setNow(std::function<QDateTime()> now) { m_now = std::move(now); }

signals:
    void countChanged();

private:
    QList<ClashConfigPtr> m_configs;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
    QString m_checkedSourcePath;
};
