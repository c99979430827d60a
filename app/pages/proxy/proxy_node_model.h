#pragma once

#include "clash/node/clash_node.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <memory>

/// The node page's rows: groups and proxy nodes in listed order, which one is selected, and
/// whether rows show the chooser's arrow.
class ProxyNodeModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the node page")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    using NodePtr = std::shared_ptr<ClashNode>;
    enum Role {
        NameRole = Qt::UserRole + 1,
        IsGroupRole,
        TypeTagRole,
        SelectedRole,
        ShowArrowRole
    };

    explicit ProxyNodeModel(QObject *parent = nullptr);

    void setNodes(QList<NodePtr> nodes);
    const QList<NodePtr> &nodes() const { return m_nodes; }
    NodePtr nodeAt(int row) const;
    void setSelectedName(const QString &name);
    QString selectedName() const { return m_selectedName; }
    void setShowArrow(bool show);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<NodePtr> m_nodes;
    QString m_selectedName;
    bool m_showArrow = false;
};
