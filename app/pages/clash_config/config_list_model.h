#pragma once

#include "clash/clash_config.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

/// The cards of the configuration list: one row per stored configuration, in stored order.
class ConfigListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the configuration list")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, SourcePathRole, CheckedRole, RefreshableRole };

    explicit ConfigListModel(QObject *parent = nullptr);

    /// Replaces the rows; the entry whose source path is checkedSourcePath carries the check.
    void setConfigs(const QList<ClashConfigPtr> &configs, const QString &checkedSourcePath);
    ClashConfigPtr configAt(int row) const;
    const QList<ClashConfigPtr> &configs() const { return m_configs; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<ClashConfigPtr> m_configs;
    QString m_checkedSourcePath;
};
