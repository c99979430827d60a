#include "pages/proxy/proxy_node_model.h"

#include "clash/proxy_group.h"

ProxyNodeModel::ProxyNodeModel(QObject *parent) : QAbstractListModel(parent) {}

void ProxyNodeModel::setNodes(QList<NodePtr> nodes) {
    beginResetModel();
    m_nodes = std::move(nodes);
    endResetModel();
    emit countChanged();
}

ProxyNodeModel::NodePtr ProxyNodeModel::nodeAt(int row) const {
    return row >= 0 && row < m_nodes.size() ? m_nodes.at(row) : NodePtr();
}

void ProxyNodeModel::setSelectedName(const QString &name) {
    if (name == m_selectedName)
        return;
    m_selectedName = name;
    if (!m_nodes.isEmpty())
        emit dataChanged(index(0), index(int(m_nodes.size()) - 1), {SelectedRole});
}

void ProxyNodeModel::setShowArrow(bool show) {
    if (show == m_showArrow)
        return;
    m_showArrow = show;
    if (!m_nodes.isEmpty())
        emit dataChanged(index(0), index(int(m_nodes.size()) - 1), {ShowArrowRole});
}

int ProxyNodeModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_nodes.size());
}

QVariant ProxyNodeModel::data(const QModelIndex &index, int role) const {
    const NodePtr node = nodeAt(index.row());
    if (!node)
        return {};
    switch (role) {
    case NameRole:
        return node->name();
    case IsGroupRole:
        return node->isGroup();
    case TypeTagRole:
        return node->isGroup() ? documentText(std::static_pointer_cast<ProxyGroup>(node)->type)
                               : QString();
    case SelectedRole:
        return node->name() == m_selectedName;
    case ShowArrowRole:
        return m_showArrow;
    default:
        return {};
    }
}

QHash<int, QByteArray> ProxyNodeModel::roleNames() const {
    return {{NameRole, "name"},
            {IsGroupRole, "isGroup"},
            {TypeTagRole, "typeTag"},
            {SelectedRole, "selected"},
            {ShowArrowRole, "showArrow"}};
}
