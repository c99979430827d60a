#include "pages/proxy/proxy_list_controller.h"

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "pages/clash_config/page_closer.h"
#include "platform/background_task.h"
#include "shell/localisation/s.h"

ProxyListController::ProxyListController(ProxyGroupPtr group, ProxyProviderPtr provider,
                                         ClashEngine *engine, ProxyStorage *storage,
                                         QObject *parent)
    : QObject(parent), m_group(std::move(group)), m_provider(std::move(provider)),
      m_services(engine, storage) {
    m_nodes.setShowArrow(isChooser());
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
    QList<ProxyNodeModel::NodePtr> nodes;
    QString selected;
    if (m_group) {
        const ProxyGroupPtr group = m_group;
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
    if (!self)
        co_return;
    if (selected.isEmpty() && !nodes.isEmpty())
        selected = nodes.first()->name();
    m_nodes.setSelectedName(selected);
    m_nodes.setNodes(std::move(nodes));
    m_loaded = true;
    emit loadedChanged();
}

void ProxyListController::choose(int row) {
    if (ProxyNodeModel::NodePtr node = m_nodes.nodeAt(row))
        BackgroundTask::start(onNodeTapped(node), QStringLiteral("choose a node"));
}

QCoro::Task<void> ProxyListController::onNodeTapped(ProxyNodeModel::NodePtr node) {
    if (!isChooser())
        co_return;
    QPointer<ProxyListController> self(this);
    const QString nodeName = node->name();
    co_await m_services.engine()->switchServer(m_group->name(), nodeName);
    if (!self)
        co_return;
    m_nodes.setSelectedName(nodeName);
    PageCloser::closeIfTop(QStringLiteral("ProxyListPage"));
}
