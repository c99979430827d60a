/*
 * Decides whether the core may listen beyond loopback. Consent holds when it was given for this
 * process alone, or when the stored preference reads exactly "true". The overloads without a store
 * use PreferencesStore::instance().
 */
#include "engine/lan_access.h"

namespace {
// A function-local static keeps the per-run flag in this process only; it starts false and nothing
// here clears it.
bool &lanAllowedForThisRun() {
    static bool allowed = false;
    return allowed;
}
} // namespace

bool LanAccess::allowed(PreferencesStore &store) {
    return lanAllowedForThisRun() ||
           store.getString(STORAGE_KEY_ALLOW_LAN).value_or(QString()) == u"true";
}

bool LanAccess::allowed() {
    return allowed(PreferencesStore::instance());
}

PreferencesStore::Result LanAccess::setAllowed(bool allow, PreferencesStore &store) {
    return store.setString(STORAGE_KEY_ALLOW_LAN,
                           allow ? QStringLiteral("true") : QStringLiteral("false"));
}

PreferencesStore::Result LanAccess::setAllowed(bool allow) {
    return setAllowed(allow, PreferencesStore::instance());
}

void LanAccess::allowForThisRun() {
    lanAllowedForThisRun() = true;
}
