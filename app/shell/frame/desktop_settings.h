#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class PreferencesStore;

/// The desktop settings as the views show them (the home drawer's switches): start at login,
/// turn the proxy on at start, and keep running in the tray where the desktop has a tray. Each
/// read goes to the store or the login entry, so a change made in the tray menu or by
/// orvanta-cli shows at the next refresh().
class DesktopSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool trayAvailable READ trayAvailable CONSTANT)
    Q_PROPERTY(bool keepInTray READ keepInTray NOTIFY changed)
    Q_PROPERTY(bool startAtLogin READ startAtLogin NOTIFY changed)
    Q_PROPERTY(bool proxyOnAtStart READ proxyOnAtStart NOTIFY changed)
    Q_PROPERTY(QString keepInTrayText READ keepInTrayText CONSTANT)
    Q_PROPERTY(QString startAtLoginText READ startAtLoginText CONSTANT)
    Q_PROPERTY(QString proxyOnAtStartText READ proxyOnAtStartText CONSTANT)

public:
    /// Over `store` (the app's preferences when null). Not default-constructible, so the views
    /// get instance() through create().
    explicit DesktopSettings(PreferencesStore *store, QObject *parent = nullptr);
    static DesktopSettings *instance();
    static DesktopSettings *create(QQmlEngine *, QJSEngine *);

    static QString keepInTrayText();
    static QString startAtLoginText();
    static QString proxyOnAtStartText();

    bool trayAvailable() const;
    bool keepInTray() const;
    bool startAtLogin() const;
    bool proxyOnAtStart() const;

    /// Each stores the choice (the login entry is written or removed) and reports the outcome
    /// through changed(); a failure is logged and the switch shows what is stored.
    Q_INVOKABLE void setKeepInTray(bool on);
    Q_INVOKABLE void setStartAtLogin(bool on);
    Q_INVOKABLE void setProxyOnAtStart(bool on);
    /// Reads everything again (the drawer is opening).
    Q_INVOKABLE void refresh() { emit changed(); }

signals:
    void changed();

private:
    PreferencesStore &store() const;
    PreferencesStore *m_store;
};
