/*
 * Stores the two tray flags as the strings "true" and "false" under their keys and reads them
 * back.
 */
#include "shell/frame/tray_settings.h"

namespace {
bool storedFlag(PreferencesStore &store, const QString &key) {
    // Only the exact text "true" reads as on; a missing key, "false" or any other value reads as
    // off.
    return store.getString(key).value_or(QString()) == u"true";
}

PreferencesStore::Result storeFlag(PreferencesStore &store, const QString &key, bool on) {
    return store.setString(key, on ? QStringLiteral("true") : QStringLiteral("false"));
}
} // namespace

bool TraySettings::keepInTray(PreferencesStore &store) {
    return storedFlag(store, STORAGE_KEY_KEEP_IN_TRAY);
}

PreferencesStore::Result TraySettings::setKeepInTray(bool on, PreferencesStore &store) {
    return storeFlag(store, STORAGE_KEY_KEEP_IN_TRAY, on);
}

bool TraySettings::proxyOnAtStart(PreferencesStore &store) {
    return storedFlag(store, STORAGE_KEY_PROXY_ON_AT_START);
}

PreferencesStore::Result TraySettings::setProxyOnAtStart(bool on, PreferencesStore &store) {
    return storeFlag(store, STORAGE_KEY_PROXY_ON_AT_START, on);
}
