#pragma once

#include "clash/node/clash_node.h"
#include "pages/proxy/node_order.h"

#include <QAbstractListModel>
#include <QHash>
#include <QtQml/qqmlregistration.h>

#include <memory>

/// The node page's rows: groups and proxy nodes in listed order (or sorted, and kept by the
/// search), which one is selected, whether rows show the chooser's arrow, and each node's last
/// latency test.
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
        ShowArrowRole,
        /// The last test's text and colour; empty and transparent until one reported.
        LatencyTextRole,
        LatencyColorRole
    };

    explicit ProxyNodeModel(QObject *parent = nullptr);

    /// The listed nodes; rows show them sorted and searched.
    void setNodes(QList<NodePtr> nodes);
    /// The listed nodes, in listed order.
    const QList<NodePtr> &nodes() const { return m_listed; }
    /// The node a row shows.
    NodePtr nodeAt(int row) const;
    void setSelectedName(const QString &name);
    QString selectedName() const { return m_selectedName; }
    void setShowArrow(bool show);

    NodeOrder::Sort sort() const { return m_sort; }
    /// Orders the rows again (also when the sort is the same: latencies may have changed).
    void setSort(NodeOrder::Sort sort);
    QString searchText() const { return m_search; }
    void setSearchText(const QString &text);
    /// A node's test reported: its rows redraw; the order waits for the next setSort.
    void setMeasured(const QString &name, const NodeOrder::Measured &measured);
    std::optional<NodeOrder::Measured> measured(const QString &name) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    /// Rebuilds the shown rows from the listed nodes, the search and the sort.
    void rebuild();

    QList<NodePtr> m_listed;
    QList<NodePtr> m_shown;
    QHash<QString, NodeOrder::Measured> m_measured;
    NodeOrder::Sort m_sort = NodeOrder::Sort::Listed;
    QString m_search;
    QString m_selectedName;
    bool m_showArrow = false;
};
