#pragma once

#include "clash/proxy_group.h"
#include "clash/proxy_provider.h"
#include "pages/proxy/node_latency_batch.h"
#include "pages/proxy/proxy_node_model.h"
#include "pages/screen_services.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class ClashEngine;
class ProxyStorage;
class PreferencesStore;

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
    /// 0 listed order, 1 by name, 2 by latency (NodeOrder::Sort); remembered per group.
    Q_PROPERTY(int sort READ sortIndex WRITE setSortIndex NOTIFY sortChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    /// A "test all" round is running.
    Q_PROPERTY(bool testingAll READ isTestingAll NOTIFY testingAllChanged)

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

    NodeOrder::Sort sort() const { return m_nodes.sort(); }
    /// Orders the rows and stores the choice for the group (provider pages do not store it).
    void setSort(NodeOrder::Sort sort);
    int sortIndex() const { return int(sort()); }
    void setSortIndex(int index);
    QString searchText() const { return m_nodes.searchText(); }
    void setSearchText(const QString &text);
    bool isTestingAll() const { return m_batch.isRunning(); }
    /// Tests every proxy node listed (not only the shown rows); ignored while a round runs.
    Q_INVOKABLE void testAll();
    NodeLatencyBatch &latencyBatch() { return m_batch; }
    /// Where the sort choice is kept; the app's preferences unless set (tests).
    void setPreferences(PreferencesStore *preferences) { m_preferences = preferences; }

    Q_INVOKABLE void loadProxies();
    /// A tap on a row; ignored unless the page is a chooser.
    Q_INVOKABLE void choose(int row);

    QCoro::Task<void> loadProxiesTask();
    QCoro::Task<void> onNodeTapped(ProxyNodeModel::NodePtr node);

signals:
    void loadedChanged();
    void sortChanged();
    void searchTextChanged();
    void testingAllChanged();

private:
    PreferencesStore &preferences() const;
    /// The key of the group's sort choice; empty for a provider page.
    QString sortKey() const;

    NodeLatencyBatch m_batch;
    PreferencesStore *m_preferences = nullptr;
    QString m_sourcePath;
    ProxyGroupPtr m_group;
    ProxyProviderPtr m_provider;
    ScreenServices m_services;
    ProxyNodeModel m_nodes;
    bool m_loaded = false;
};
