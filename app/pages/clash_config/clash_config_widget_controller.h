#pragma once

#include "clash/clash_config.h"
#include "pages/clash_config/config_detail_model.h"
#include "pages/screen_services.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class ClashEngine;
class ProxyStorage;

/// The configuration detail's logic: what the engine runs (name, refresh, first subscription
/// notice), its groups, providers and rules, the "GLOBAL" group in global mode, and the way to
/// the node page. Follows configuration switches and saved modes and selections.
class ClashConfigWidgetController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *texts READ texts CONSTANT)
    Q_PROPERTY(ConfigDetailModel *sections READ sections CONSTANT)
    Q_PROPERTY(bool hasConfig READ hasConfig NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(bool refreshable READ refreshable NOTIFY changed)
    /// The first subscription notice, empty when there is none.
    Q_PROPERTY(QString notice READ notice NOTIFY changed)

public:
    /// Null engine or store: the process-wide ones. Starts listening at once.
    explicit ClashConfigWidgetController(QObject *parent = nullptr);
    ClashConfigWidgetController(ClashEngine *engine, ProxyStorage *storage,
                                QObject *parent = nullptr);
    ~ClashConfigWidgetController() override;

    QObject *texts() const;
    ConfigDetailModel *sections() { return &m_sections; }
    bool hasConfig() const { return m_sections.config() != nullptr; }
    QString name() const;
    bool refreshable() const;
    QString notice() const;

    /// The groups shown: the running configuration's own list ("GLOBAL" included).
    QList<ProxyGroupPtr> groups() const;

    Q_INVOKABLE void refresh();
    /// A tap on a row: a header opens or closes its section, a group or provider row opens the
    /// node page; other rows do nothing.
    Q_INVOKABLE void activate(int row);

    QCoro::Task<void> loadGroups();
    QCoro::Task<void> onClashConfigChanged();

signals:
    void changed();

private:
    void start();
    void reload();

    ScreenServices m_services;
    ConfigDetailModel m_sections;
    int m_listenerId = 0;
    QMetaObject::Connection m_configChangedSubscription;
};
