#pragma once

#include "platform/preferences_store.h"

#include <QString>

/// The desktop-integration preferences, kept in the shared preferences store as "true"/"false"
/// texts (absent = off, so stores written before these keys existed read as off):
/// whether closing the window keeps the app running in the tray, and whether the proxy is
/// turned on once the core runs at start-up.
class TraySettings {
public:
    inline static const QString STORAGE_KEY_KEEP_IN_TRAY =
        QStringLiteral("STORAGE_KEY_KEEP_IN_TRAY");
    inline static const QString STORAGE_KEY_PROXY_ON_AT_START =
        QStringLiteral("STORAGE_KEY_PROXY_ON_AT_START");

    static bool keepInTray(PreferencesStore &store = PreferencesStore::instance());
    static PreferencesStore::Result
    setKeepInTray(bool on, PreferencesStore &store = PreferencesStore::instance());
    static bool proxyOnAtStart(PreferencesStore &store = PreferencesStore::instance());
    static PreferencesStore::Result
    setProxyOnAtStart(bool on, PreferencesStore &store = PreferencesStore::instance());
};
