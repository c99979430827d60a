/*
 * Exposes the three desktop switches to QML as one singleton. Keep in tray and proxy at start live
 * in the preferences store through TraySettings, while start at login is the autostart file. Every
 * getter reads its source again, and every setter emits changed() even on failure, so the bound
 * switches re-read and show what was really stored.
 */
#include "shell/frame/desktop_settings.h"

#include "platform/custom_debug_print.h"
#include "platform/preferences_store.h"
#include "shell/frame/autostart_entry.h"
#include "shell/frame/tray_settings.h"
#include "shell/localisation/s.h"

#include <QJSEngine>
#include <QSystemTrayIcon>

DesktopSettings::DesktopSettings(PreferencesStore *store, QObject *parent)
    : QObject(parent), m_store(store) {}

DesktopSettings *DesktopSettings::instance() {
    // The shared instance passes a null store, so it always works on the app's PreferencesStore.
    static auto *settings = new DesktopSettings(nullptr);
    return settings;
}

DesktopSettings *DesktopSettings::create(QQmlEngine *, QJSEngine *) {
    DesktopSettings *settings = instance();
    QJSEngine::setObjectOwnership(settings, QJSEngine::CppOwnership);
    return settings;
}

QString DesktopSettings::keepInTrayText() {
    return S::current().keepInTray();
}

QString DesktopSettings::startAtLoginText() {
    return S::current().startAtLogin();
}

QString DesktopSettings::proxyOnAtStartText() {
    return S::current().proxyOnAtStart();
}

PreferencesStore &DesktopSettings::store() const {
    return m_store ? *m_store : PreferencesStore::instance();
}

bool DesktopSettings::trayAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool DesktopSettings::keepInTray() const {
    return TraySettings::keepInTray(store());
}

bool DesktopSettings::startAtLogin() const {
    return AutostartEntry::isEnabled();
}

bool DesktopSettings::proxyOnAtStart() const {
    return TraySettings::proxyOnAtStart(store());
}

void DesktopSettings::setKeepInTray(bool on) {
    const auto result = TraySettings::setKeepInTray(on, store());
    if (!result.ok())
        customDebugPrint(QStringLiteral("keep in tray not saved: ") + result.error);
    emit changed();
}

void DesktopSettings::setStartAtLogin(bool on) {
    const QString error =
        on ? AutostartEntry::enable(AutostartEntry::appProgram()) : AutostartEntry::disable();
    if (!error.isEmpty())
        customDebugPrint(QStringLiteral("start at login not changed: ") + error);
    // Emitted after a failed change too, so the switch returns to the entry's real presence.
    emit changed();
}

void DesktopSettings::setProxyOnAtStart(bool on) {
    const auto result = TraySettings::setProxyOnAtStart(on, store());
    if (!result.ok())
        customDebugPrint(QStringLiteral("proxy at start not saved: ") + result.error);
    emit changed();
}
