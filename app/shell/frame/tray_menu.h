#pragma once

#include <QAction>
#include <QActionGroup>
#include <QCoroTask>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>

class ClashEngine;
class PreferencesStore;

/// What the tray offers, apart from the tray icon itself: the proxy switch, the mode, the current
/// configuration and node (read-only lines), the desktop settings, "show window" and quit. The
/// engine holds the state: the switch and the mode go to it through the calls the home panel
/// uses, and the menu shows what it reports after each of its changes (refresh()).
class TrayMenu : public QObject {
    Q_OBJECT

public:
    /// Uses ClashEngine::getInstance() unless an engine is given; the settings go to `store`
    /// (the app's preferences by default).
    explicit TrayMenu(ClashEngine *clashEngine = nullptr, PreferencesStore *preferences = nullptr,
                      QObject *parent = nullptr);

    /// The entries in menu order (nullptr marks a separator).
    QList<QAction *> entries() const;

    QAction *proxyAction() const { return m_proxy; }
    QAction *ruleAction() const { return m_rule; }
    QAction *globalAction() const { return m_global; }
    QAction *configLine() const { return m_config; }
    QAction *nodeLine() const { return m_node; }
    QAction *keepInTrayAction() const { return m_keepInTray; }
    QAction *startAtLoginAction() const { return m_startAtLogin; }
    QAction *proxyOnAtStartAction() const { return m_proxyOnAtStart; }
    QAction *showWindowAction() const { return m_showWindow; }
    QAction *quitAction() const { return m_quit; }

    bool proxyOn() const { return m_proxyOn; }
    QString mode() const { return m_mode; }
    /// The tray icon for this proxy state: the app's mark, greyed while the proxy is off.
    static QIcon iconFor(bool proxyOn);

    /// Follows the engine's changes from now on and refreshes once.
    void start();
    /// Asks the engine for the proxy status, mode, configuration and node and shows them.
    QCoro::Task<void> refresh();
    /// Starts a refresh without waiting (the menu is about to open).
    void refreshLater();

signals:
    /// The shown state changed (the icon follows proxyOn()).
    void changed();
    void showWindowRequested();
    void quitRequested();
    /// Whether closing the window keeps the app in the tray was changed here.
    void keepInTrayChanged(bool on);

private:
    ClashEngine *engine();
    PreferencesStore &store();
    void chooseMode(const QString &key);
    void showState();
    /// A setting was changed here: the menu and the drawer show what is stored now.
    void settingsChanged();
    void setStartAtLogin(bool on);
    QCoro::Task<void> switchMode(QString key);

    QPointer<ClashEngine> m_engine;
    bool m_ownEngineLookup = true;
    PreferencesStore *m_store;
    bool m_started = false;

    QAction *m_proxy;
    QActionGroup *m_modes;
    QAction *m_rule;
    QAction *m_global;
    QAction *m_config;
    QAction *m_node;
    QAction *m_keepInTray;
    QAction *m_startAtLogin;
    QAction *m_proxyOnAtStart;
    QAction *m_showWindow;
    QAction *m_quit;

    bool m_proxyOn = false;
    QString m_mode;
    QString m_configName;
    QString m_nodeName;
    // Refresh answers are applied in order of asking: an old one never overrides a newer one.
    quint64 m_refreshAsked = 0;
    quint64 m_refreshApplied = 0;
};
