#pragma once

#include "clash/clash_config.h"
#include "pages/home/home_drawer_action.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class ProxyStorage;

/// The home page's logic: start-up load with the migration of old configuration files, the
/// two layouts (add panel or control panel), the drawer and where every add/edit/delete flow
/// comes back to.
class HomePage : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(HomePageController)
    /// The message catalogue (S) for the view's texts.
    Q_PROPERTY(QObject *texts READ texts CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasConfig READ hasConfig NOTIFY changed)
    Q_PROPERTY(QString loadedSourcePath READ loadedSourcePath NOTIFY changed)
    Q_PROPERTY(bool drawerOpen READ drawerOpen WRITE setDrawerOpen NOTIFY drawerOpenChanged)
    /// Whether devices on the local network may use the proxy (the document's allow-lan then
    /// takes effect); off until the user turns it on in the drawer.
    Q_PROPERTY(bool lanAllowed READ lanAllowed WRITE setLanAllowed NOTIFY lanAllowedChanged)

public:
    QObject *texts() const;
    /// What the page reaches outside itself; tests replace parts of it.
    struct Services {
        /// Obtains (and on first use creates and starts) the engine.
        std::function<void()> obtainEngine;
        std::function<QCoro::Task<void>(ClashConfigPtr)> switchConfig;
        /// loadConfigEx with ref false: no text = success.
        std::function<QCoro::Task<std::optional<QString>>(ClashConfigPtr)> loadConfig;
        ProxyStorage *storage = nullptr;
        /// The QR-code import; empty text = nothing read.
        std::function<QCoro::Task<QString>()> scan;
        /// The documents folder (the old configuration folder is inside it).
        std::function<QString()> documentsDirectory;
        /// The stored consent to serve devices on the local network, and its change (stored
        /// and applied to the core).
        std::function<bool()> lanAllowed;
        std::function<QCoro::Task<void>(bool)> setLanAllowed;
    };
    static Services defaultServices();

    explicit HomePage(QObject *parent = nullptr);
    HomePage(Services services, QObject *parent = nullptr);

    bool loading() const { return m_loading; }
    bool hasConfig() const { return m_loadedConfig != nullptr; }
    ClashConfigPtr loadedConfig() const { return m_loadedConfig; }
    QString loadedSourcePath() const;
    bool drawerOpen() const { return m_drawerOpen; }
    void setDrawerOpen(bool open);
    bool lanAllowed() const;
    void setLanAllowed(bool allowed);

    /// The page started: one loadConfigs.
    Q_INVOKABLE void start();
    QCoro::Task<void> loadConfigs();
    QCoro::Task<QStringList> _loadAllOldConfigPaths();
    QCoro::Task<std::optional<QString>> _getClashDir();

    /// Opens the editor with url ("" = blank) and the reload callback.
    Q_INVOKABLE void addConfig(const QString &url);
    /// The add panel's right half (and the drawer's scan entry): scan, then the editor.
    Q_INVOKABLE void scanToAdd();
    QCoro::Task<void> scanThenAdd();
    void onDrawerAction(HomeDrawerAction action);
    /// The drawer's report from QML, by the action's name ("close", "nodeAdd", "scanToAdd").
    Q_INVOKABLE void drawerAction(const QString &name);
    Q_INVOKABLE void openConfigList();
    Q_INVOKABLE void openLogViewer();
    /// The drawer's "连接": the running core's live connections.
    Q_INVOKABLE void openConnections();
    Q_INVOKABLE void openDrawer() { setDrawerOpen(true); }

signals:
    void changed();
    void drawerOpenChanged();
    void lanAllowedChanged();
    /// A loadConfigs run ended.
    void loaded();

private:
    /// Renames an old file that failed to import so the next start leaves it alone, and logs it.
    static void keepAside(const QString &path, const QString &why);
    /// The rule of onPosted and onConfigSaved.
    void reloadIfConcerned(const QString &url);
    void startLoad();
    /// The loader's answer, a thrown error's text counted as its error text.
    QCoro::Task<std::optional<QString>> loadReportingErrors(ClashConfigPtr config);

    Services m_services;
    bool m_loading = true;
    bool m_drawerOpen = false;
    ClashConfigPtr m_loadedConfig;
};
