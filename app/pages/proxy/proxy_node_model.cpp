/*
 * Keeps the nodes as given and builds the shown rows from them: it filters them by the search
 * text, then stable-sorts them by name or by latency. Every setter that changes the filter or the
 * order goes through rebuild, which resets the whole model. Latency results sit in a hash keyed by
 * node name, apart from the rows, so they outlive rebuilds and new node lists. setMeasured only
 * redraws the latency roles and leaves the order alone until the next setSort. The selected name
 * and the arrow flag are single values that data compares on each row, so changing them signals
 * dataChanged over all rows instead of a reset.
 */
#include "pages/proxy/proxy_node_model.h"

#include "clash/proxy_group.h"
#include "pages/proxy/latency_text.h"

#include <algorithm>

ProxyNodeModel::ProxyNodeModel(QObject *parent) : QAbstractListModel(parent) {}

void ProxyNodeModel::setNodes(QList<NodePtr> nodes) {
    // Rebuilds even when the new list equals the old one.
    m_listed = std::move(nodes);
    rebuild();
}

void ProxyNodeModel::setSort(NodeOrder::Sort sort) {
    // Unlike setSearchText, there is no equality check, so setting the same sort again reorders by
    // the latencies measured since.
    m_sort = sort;
    rebuild();
}

void ProxyNodeModel::setSearchText(const QString &text) {
    // An equal query returns here, so views are not reset.
    if (text == m_search)
        return;
    m_search = text;
    rebuild();
}

void ProxyNodeModel::rebuild() {
    QList<NodePtr> shown;
    shown.reserve(m_listed.size());
    // The filter keeps the listed order, and Sort::Listed leaves it as it is.
    for (const NodePtr &node : std::as_const(m_listed))
        if (NodeOrder::matchesSearch(node->name(), m_search))
            shown.append(node);
    if (m_sort == NodeOrder::Sort::Name) {
        // A stable sort keeps tied names in their listed order.
        std::stable_sort(shown.begin(), shown.end(), [](const NodePtr &a, const NodePtr &b) {
            return NodeOrder::nameLess(a->name(), b->name());
        });
    } else if (m_sort == NodeOrder::Sort::Latency) {
        // Captures this to read m_measured; an untested node gives latencyLess an empty optional.
        // Ties keep the listed order, as with two nodes at 120 ms.
        std::stable_sort(shown.begin(), shown.end(), [this](const NodePtr &a, const NodePtr &b) {
            return NodeOrder::latencyLess(measured(a->name()), measured(b->name()));
        });
    }
    // Compared before the move, because afterwards m_shown is the new list.
    const bool countChanges = shown.size() != m_shown.size();
    // A full reset rather than row moves or inserts: views drop every row and read them all again.
    beginResetModel();
    m_shown = std::move(shown);
    endResetModel();
    // The count property only notifies when the number of rows changes; a pure reorder emits only
    // the reset.
    if (countChanges)
        emit countChanged();
}

void ProxyNodeModel::setMeasured(const QString &name, const NodeOrder::Measured &measured) {
    // Replaces any earlier result for the name. The result is kept even when the node is not
    // shown, so it applies if the node appears after a later rebuild.
    m_measured.insert(name, measured);
    // A name can sit on several rows, for example a group that lists a member twice, so every
    // matching row is signalled.
    for (int row = 0; row < m_shown.size(); ++row)
        if (m_shown.at(row)->name() == name)
            emit dataChanged(index(row), index(row), {LatencyTextRole, LatencyColorRole});
}

std::optional<NodeOrder::Measured> ProxyNodeModel::measured(const QString &name) const {
    const auto it = m_measured.constFind(name);
    return it == m_measured.cend() ? std::nullopt : std::optional(*it);
}

ProxyNodeModel::NodePtr ProxyNodeModel::nodeAt(int row) const {
    // Rows out of range give a null pointer; data relies on this to answer invalid indexes with an
    // empty QVariant.
    return row >= 0 && row < m_shown.size() ? m_shown.at(row) : NodePtr();
}

void ProxyNodeModel::setSelectedName(const QString &name) {
    if (name == m_selectedName)
        return;
    m_selectedName = name;
    // On an empty list index(size - 1) would be index(-1), so the signal is skipped.
    if (!m_shown.isEmpty())
        emit dataChanged(index(0), index(int(m_shown.size()) - 1), {SelectedRole});
}

void ProxyNodeModel::setShowArrow(bool show) {
    if (show == m_showArrow)
        return;
    m_showArrow = show;
    if (!m_shown.isEmpty())
        emit dataChanged(index(0), index(int(m_shown.size()) - 1), {ShowArrowRole});
}

int ProxyNodeModel::rowCount(const QModelIndex &parent) const {
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_shown.size());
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
        // static_pointer_cast trusts isGroup to mean the node is a ProxyGroup; nothing checks this
        // at run time.
        return node->isGroup() ? documentText(std::static_pointer_cast<ProxyGroup>(node)->type)
                               : QString();
    case SelectedRole:
        // Every row whose name matches reads as selected, so duplicate rows are marked together.
        return node->name() == m_selectedName;
    case ShowArrowRole:
        return m_showArrow;
    case LatencyTextRole:
    case LatencyColorRole: {
        // Both roles read the same stored result. With no result, value and status are both empty,
        // which LatencyText turns into empty text and a transparent colour.
        const std::optional<NodeOrder::Measured> last = measured(node->name());
        const std::optional<double> value = last ? last->latencyInMs : std::nullopt;
        const std::optional<QString> status = last ? last->status : std::nullopt;
        if (role == LatencyTextRole)
            return LatencyText::text(value, status);
        return LatencyText::color(value, status);
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> ProxyNodeModel::roleNames() const {
    // These are the property names QML delegates read.
    return {{NameRole, "name"},
            {IsGroupRole, "isGroup"},
            {TypeTagRole, "typeTag"},
            {SelectedRole, "selected"},
            {ShowArrowRole, "showArrow"},
            {LatencyTextRole, "latencyText"},
            {LatencyColorRole, "latencyColor"}};
}
