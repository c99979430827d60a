#pragma once

#include <QString>

class PreferencesStore;

/// The secret the app's cores ask for when a document sets none: 32 random bytes in hex, made
/// on first use and kept in the preferences file, which the app and orvanta-cli share. It is
/// never logged nor shown.
class CoreSecret {
public:
    inline static const QString STORAGE_KEY_CORE_SECRET = QStringLiteral("STORAGE_KEY_CORE_SECRET");

    /// The installation's secret in `store` (the app's preferences by default), made when
    /// missing. When it cannot be stored, one for this process only (logged without it).
    static QString appSecret(PreferencesStore &store);
    static QString appSecret();

    /// Whether `text` can be the app's secret: at least 32 characters of [A-Za-z0-9_-].
    static bool isWellFormed(const QString &text);
};
