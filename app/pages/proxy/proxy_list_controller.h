#pragma once

#include "clash/proxy_group.h"
#include "clash/proxy_provider.h"
#include "pages/proxy/proxy_node_model.h"
#include "pages/screen_services.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class ClashEngine;
class ProxyStorage;

/// The node page's logic for one group or one provider of the running configuration: which
/// nodes it lists, which one is marked, and, for a select group only, choosing a node.
class ProxyListController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that opens the node page")
    Q_PROPERTY(QObject *texts READ texts CONSTANT)
    Q_PROPERTY(ProxyNodeModel *nodes READ nodes CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    /// Taps choose a node (a select group).
    Q_PROPERTY(bool chooser READ isChooser CONSTANT)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged)

public:
    /// Give exactly one of group and provider. Null engine or store: the process-wide ones.
    ProxyListController(ProxyGroupPtr group, ProxyProviderPtr provider,
                        ClashEngine *engine = nullptr, ProxyStorage *storage = nullptr,
                        QObject *parent = nullptr);

    QObject *texts() const;
    ProxyNodeModel *nodes() { return &m_nodes; }
    /// "选择节点" for a select group, else "节点信息".
    QString title() const;
    bool isChooser() const;
    bool isLoaded() const { return m_loaded; }
    QString selectedName() const { return m_nodes.selectedName(); }

    Q_INVOKABLE void loadProxies();
    /// A tap on a row; ignored unless the page is a chooser.
    Q_INVOKABLE void choose(int row);

    QCoro::Task<void> loadProxiesTask();
    QCoro::Task<void> onNodeTapped(ProxyNodeModel::NodePtr node);

signals:
    void loadedChanged();

private:
    ProxyGroupPtr m_group;
    ProxyProviderPtr m_provider;
    ScreenServices m_services;
    ProxyNodeModel m_nodes;
    bool m_loaded = false;
};
