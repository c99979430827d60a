#pragma once

#include "clash/clash_config.h"
#include "pages/clash_config/config_list_model.h"
#include "pages/screen_services.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

class ClashEngine;
class ProxyStorage;

/// The configuration list's logic: loads the stored configurations, chooses one (keeping the
/// mode), refreshes a subscription, opens the editor, deletes after confirmation.
class ClashConfigListController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ConfigListModel *configs READ configs CONSTANT)
    Q_PROPERTY(QObject *texts READ texts CONSTANT)
    /// PageCallback receiving the source path of a deleted configuration.
    Q_PROPERTY(QObject *configDeletedCallback MEMBER m_configDeleted NOTIFY callbacksChanged)
    /// PageCallback receiving the URL text of a configuration posted in the editor.
    Q_PROPERTY(QObject *configSavedCallback MEMBER m_configSaved NOTIFY callbacksChanged)
    /// The delete confirmation is open.
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY confirmingDeleteChanged)

public:
    /// Null engine or store: the process-wide ones.
    explicit ClashConfigListController(QObject *parent = nullptr);
    ClashConfigListController(ClashEngine *engine, ProxyStorage *storage,
                              QObject *parent = nullptr);

    ConfigListModel *configs() { return &m_model; }
    QObject *texts() const;
    bool confirmingDelete() const { return m_pendingDelete != nullptr; }

    /// The source path the engine ran when the page was first drawn; fixed afterwards.
    QString currentConfigSourcePath();

    Q_INVOKABLE void loadConfigs();
    /// A tap on a card outside its actions.
    Q_INVOKABLE void choose(int row);
    Q_INVOKABLE void refresh(int row);
    Q_INVOKABLE void edit(int row);
    Q_INVOKABLE void add();
    /// Opens the delete confirmation for the card.
    Q_INVOKABLE void tryToDelConfig(int row);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

    QCoro::Task<void> loadConfigsTask();
    QCoro::Task<void> onClashItemChanged(ClashConfigPtr config);
    QCoro::Task<void> doRefConfig(ClashConfigPtr config);
    QCoro::Task<void> doDelAction(ClashConfigPtr config);

signals:
    void callbacksChanged();
    void confirmingDeleteChanged();

private:
    void openEditor(const QString &url, const QString &name, bool clashCompatible);

    ScreenServices m_services;
    ConfigListModel m_model;
    std::optional<QString> m_currentConfigSourcePath;
    ClashConfigPtr m_pendingDelete;
    QPointer<QObject> m_configDeleted;
    QPointer<QObject> m_configSaved;
};
