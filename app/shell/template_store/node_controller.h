#pragma once

#include "shell/template_node/proxy_node.h"
#include "shell/template_node/proxy_node_group.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

class StorageService;

/// Holds the template store's nodes and groups; reloads both whenever the store's readyStamp
/// changes. Each reload replaces the lists whole.
class NodeController : public QObject {
    Q_OBJECT

public:
    explicit NodeController(QObject *parent = nullptr) : QObject(parent) {}

    const QList<ProxyNode> &proxyNodes() const { return m_proxyNodes; }
    const QList<ProxyNodeGroup> &nodeGroups() const { return m_nodeGroups; }

    /// Start hook: follows store's readyStamp from now on.
    void onStart(StorageService &store);
    /// Replaces both lists with what the store reads now.
    QCoro::Task<void> initialize();

signals:
    void proxyNodesChanged();
    void nodeGroupsChanged();

private:
    QPointer<StorageService> m_store;
    QList<ProxyNode> m_proxyNodes;
    QList<ProxyNodeGroup> m_nodeGroups;
};
