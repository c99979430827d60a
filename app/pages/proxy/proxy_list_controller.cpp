/*
 * Drives the node page. loadProxiesTask gathers a group's members (the whole configuration for
 * GLOBAL, or a provider's proxies), restores the marked node and the stored sort, and hands them
 * to the ProxyNodeModel. Sort and search changes go through that model, and the sort choice is
 * persisted per group and configuration source path. testAll feeds node names to a
 * NodeLatencyBatch whose results land in the model, and choose switches the engine's server for
 * select groups.
 */
#include "pages/proxy/proxy_list_controller.h"

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "pages/clash_config/page_closer.h"
#include "platform/background_task.h"
#include "platform/preferences_store.h"
#include "shell/localisation/s.h"

ProxyListController::ProxyListController(ProxyGroupPtr group, ProxyProviderPtr provider,
                                         ClashEngine *engine, ProxyStorage *storage,
                                         QObject *parent)
    : QObject(parent), m_group(std::move(group)), m_provider(std::move(provider)),
      m_services(engine, storage) {
    m_nodes.setShowArrow(isChooser());
    connect(&m_batch, &NodeLatencyBatch::measured, this,
            [this](const QString &name, const NodeOrder::Measured &result) {
                m_nodes.setMeasured(name, result);
            });
    connect(&m_batch, &NodeLatencyBatch::runningChanged, this, [this] {
        // Rows move only once the round is over, not under the user's finger at each result.
        if (!m_batch.isRunning() && sort() == NodeOrder::Sort::Latency)
            m_nodes.setSort(NodeOrder::Sort::Latency);
        emit testingAllChanged();
    });
}

// Kept beside the group's selected node: one small text per group and configuration.
static const QString kSortKeyPrefix = QStringLiteral("STORAGE_KEY_NODE_SORT_");

PreferencesStore &ProxyListController::preferences() const {
    return m_preferences ? *m_preferences : PreferencesStore::instance();
}

QString ProxyListController::sortKey() const {
    // Example: group "Auto" with source path p gives STORAGE_KEY_NODE_SORT_Auto-p. m_sourcePath is
    // filled only by loadProxiesTask, so a key built before loading lacks the path.
    return m_group ? kSortKeyPrefix + m_group->name() + u'-' + m_sourcePath : QString();
}

void ProxyListController::setSort(NodeOrder::Sort sort) {
    // changed is taken before the model is told. The model is still told when nothing changed, so
    // setting the current sort again reorders rows by fresh data, which the batch handler relies
    // on after a round.
    const bool changed = sort != this->sort();
    m_nodes.setSort(sort);
    if (!changed)
        return;
    if (const QString key = sortKey(); !key.isEmpty()) {
        // Listed is stored by removing the key, matching the empty NodeOrder::key. A failed write
        // is only logged, and the sort still changes.
        const PreferencesStore::Result result =
            sort == NodeOrder::Sort::Listed ? preferences().remove(key)
                                            : preferences().setString(key, NodeOrder::key(sort));
        if (!result.ok())
            qInfo().noquote() << "save node sort ERROR:" << result.error;
    }
    emit sortChanged();
}

void ProxyListController::setSortIndex(int index) {
    // Indexes outside 0..2 coming from QML are ignored.
    if (index >= int(NodeOrder::Sort::Listed) && index <= int(NodeOrder::Sort::Latency))
        setSort(NodeOrder::Sort(index));
}

void ProxyListController::setSearchText(const QString &text) {
    if (text == searchText())
        return;
    m_nodes.setSearchText(text);
    emit searchTextChanged();
}

void ProxyListController::testAll() {
    QStringList names;
    // Walks the model's full node list rather than only rows passing the search, and skips member
    // groups. start's false result is dropped, so a call during a round does nothing.
    for (const ProxyNodeModel::NodePtr &node : m_nodes.nodes())
        if (!node->isGroup())
            names.append(node->name());
    m_batch.start(names);
}

QObject *ProxyListController::texts() const {
    return &S::current();
}

bool ProxyListController::isChooser() const {
    return m_group && m_group->type == ProxyGroupType::select;
}

QString ProxyListController::title() const {
    return isChooser() ? S::current().proxySelecter() : S::current().nodeListInfo();
}

void ProxyListController::loadProxies() {
    BackgroundTask::start(loadProxiesTask(), QStringLiteral("load the node list"));
}

QCoro::Task<void> ProxyListController::loadProxiesTask() {
    QPointer<ProxyListController> self(this);
    const ClashConfigPtr config = m_services.engine()->currentConfig;
    // The source path is set before any await, so sortKey after loading includes it.
    m_sourcePath = config ? config->sourcePath : QString();
    QList<ProxyNodeModel::NodePtr> nodes;
    QString selected;
    if (m_group) {
        const ProxyGroupPtr group = m_group;
        // GLOBAL lists every other group and then every proxy of the configuration, with no await.
        if (group->name() == u"GLOBAL") {
            if (config) {
                nodes.reserve(config->proxyGroups.size() + config->proxies.size());
                for (const ProxyGroupPtr &member : config->proxyGroups)
                    if (member->name() != u"GLOBAL") // the page's own group is no choice
                        nodes.append(member);
                for (const ProxyPtr &proxy : config->proxies)
                    nodes.append(proxy);
            }
        } else {
            nodes = co_await group->members(config);
        }
        const QString sourcePath = config ? config->sourcePath : QString();
        selected = co_await m_services.storage()->getSelectedNodeName(sourcePath, group->name());
    } else if (m_provider) {
        const ProxyProviderPtr provider = m_provider;
        const QList<ProxyPtr> fromProvider = co_await provider->loadProxies();
        for (const ProxyPtr &proxy : fromProvider)
            nodes.append(proxy);
    }
    // The page may have been destroyed during the awaits, so members are touched only if it
    // survives.
    if (!self)
        co_return;
    // With nothing stored, the first listed node is marked, e.g. a fresh group shows its first
    // member selected.
    if (selected.isEmpty() && !nodes.isEmpty())
        selected = nodes.first()->name();
    m_nodes.setSelectedName(selected);
    const NodeOrder::Sort storedSort =
        sortKey().isEmpty()
            ? NodeOrder::Sort::Listed
            : NodeOrder::fromKey(preferences().getString(sortKey()).value_or(QString()));
    // The sort is set before the nodes, so the first fill already uses the stored order.
    // sortChanged is emitted here because the model is set directly, not through setSort.
    m_nodes.setSort(storedSort);
    m_nodes.setNodes(std::move(nodes));
    emit sortChanged();
    m_loaded = true;
    emit loadedChanged();
}

void ProxyListController::choose(int row) {
    if (ProxyNodeModel::NodePtr node = m_nodes.nodeAt(row))
        BackgroundTask::start(onNodeTapped(node), QStringLiteral("choose a node"));
}

QCoro::Task<void> ProxyListController::onNodeTapped(ProxyNodeModel::NodePtr node) {
    // Taps on non-select pages are ignored before anything is awaited.
    if (!isChooser())
        co_return;
    QPointer<ProxyListController> self(this);
    const QString nodeName = node->name();
    co_await m_services.engine()->switchServer(m_group->name(), nodeName);
    // The switch may outlive the page. Marking and closing happen only if it survives, and the
    // page closes only when it is on top.
    if (!self)
        co_return;
    m_nodes.setSelectedName(nodeName);
    PageCloser::closeIfTop(QStringLiteral("ProxyListPage"));
}
