#pragma once

#include "platform/preferences_store.h"

#include <QString>

/// Whether devices on the local network may use the proxy. A document's "allow-lan" and
/// "bind-address" take effect only once the user agreed: the app's setting (off until turned
/// on), or `orvanta-cli run --allow-lan` for one run. Until then the core listens on loopback.
class LanAccess {
public:
    inline static const QString STORAGE_KEY_ALLOW_LAN = QStringLiteral("STORAGE_KEY_ALLOW_LAN");

    /// The stored consent (the app's preferences by default), or this run's.
    static bool allowed(PreferencesStore &store);
    static bool allowed();
    static PreferencesStore::Result setAllowed(bool allow, PreferencesStore &store);
    static PreferencesStore::Result setAllowed(bool allow);
    /// Consent for this process only, whatever is stored (orvanta-cli run --allow-lan).
    static void allowForThisRun();
};
