/*
 * Makes, stores and caches the app's controller secret for each preferences file. appSecret reads
 * the stored value and replaces it with a fresh random one when it is absent or malformed. It then
 * rereads the store so that a value another process stored first wins, and falls back to the fresh
 * one for this process when nothing good reads back.
 */
#include "engine/core_secret.h"

#include "platform/custom_debug_print.h"
#include "platform/preferences_store.h"

#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {
QString freshCoreSecret() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    // 32 random bytes give 64 lowercase hex characters, which always pass isWellFormed.
    return QString::fromLatin1(bytes.toHex());
}
} // namespace

bool CoreSecret::isWellFormed(const QString &text) {
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{32,}$"));
    return shape.match(text).hasMatch();
}

QString CoreSecret::appSecret() {
    return appSecret(PreferencesStore::instance());
}

QString CoreSecret::appSecret(PreferencesStore &store) {
    // It never changes once made: each preferences file is asked once per process.
    static QHash<QString, QString> known;
    // The cache is keyed by file path so distinct stores keep distinct secrets. A cached value is
    // never empty, since only well-formed values are inserted.
    if (const QString cached = known.value(store.filePath()); !cached.isEmpty())
        return cached;
    std::optional<QString> stored = store.getString(STORAGE_KEY_CORE_SECRET);
    if (!stored || !isWellFormed(*stored)) {
        const QString fresh = freshCoreSecret();
        // Another process may make one at the same moment: the first one stored wins.
        PreferencesStore::Result written =
            stored ? store.setString(STORAGE_KEY_CORE_SECRET, fresh)
                   : store.setStringIfAbsent(STORAGE_KEY_CORE_SECRET, fresh);
        // The value is read back rather than assumed, so a secret another process stored first is
        // the one kept. A malformed stored value was overwritten outright above, while an absent
        // one used the if-absent write.
        stored = store.getString(STORAGE_KEY_CORE_SECRET);
        if (!written.ok() || !stored || !isWellFormed(*stored)) {
            customDebugPrint(QStringLiteral("the core's secret could not be stored, so it holds "
                                            "for this run only: ") +
                             (written.ok() ? QStringLiteral("it does not read back")
                                           : written.error));
            // The fresh value is also cached below, so the rest of the run keeps using it.
            stored = fresh;
        }
    }
    known.insert(store.filePath(), *stored);
    return *stored;
}
