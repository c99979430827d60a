#include "platform/preferences_store.h"

#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

PreferencesStore::PreferencesStore(QString filePath) : m_filePath(std::move(filePath)) {}

PreferencesStore &PreferencesStore::instance() {
    static PreferencesStore store(Paths::applicationSupportDirectory() +
                                  QStringLiteral("/preferences.json"));
    return store;
}

std::optional<QString> PreferencesStore::getString(const QString &key) {
    ensureLoaded();
    const QJsonValue value = m_values.value(key);
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString &key) {
    ensureLoaded();
    const QJsonValue value = m_values.value(key);
    if (!value.isArray()) {
        return std::nullopt;
    }
    QStringList list;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString()) {
            return std::nullopt;
        }
        list.append(item.toString());
    }
    return list;
}

bool PreferencesStore::contains(const QString &key) {
    ensureLoaded();
    return m_values.contains(key);
}

PreferencesStore::Result PreferencesStore::setString(const QString &key, const QString &value) {
    return store(key, QJsonValue(value));
}

PreferencesStore::Result PreferencesStore::setStringList(const QString &key,
                                                         const QStringList &value) {
    return store(key, QJsonValue(QJsonArray::fromStringList(value)));
}

PreferencesStore::Result PreferencesStore::remove(const QString &key) {
    return store(key, std::nullopt);
}

PreferencesStore::Result PreferencesStore::store(const QString &key,
                                                 const std::optional<QJsonValue> &value) {
    ensureLoaded();
    if (!m_blockedReason.isEmpty()) {
        return {m_blockedReason};
    }
    QJsonObject changed = m_values;
    if (value) {
        if (changed.value(key) == *value) {
            return {};
        }
        changed.insert(key, *value);
    } else {
        if (!changed.contains(key)) {
            return {};
        }
        changed.remove(key);
    }
    Result result = writeFile(changed);
    if (result.ok()) {
        m_values = std::move(changed);
    }
    return result;
}

PreferencesStore::Result PreferencesStore::writeFile(const QJsonObject &values) const {
    const QString directory = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(directory)) {
        return {QStringLiteral("cannot create the preferences folder %1").arg(directory)};
    }
    QSaveFile file(m_filePath);
    // Unbuffered: with a buffer, Qt 6.4 loses a failing flush (disk full, size limit) and
    // commit() would put a truncated file in place of the good one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return {QStringLiteral("cannot write preferences to %1: %2")
                    .arg(m_filePath, file.errorString())};
    }
    // Set on the temporary file before any data is in it, so no reader sees a wider mode.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray content = QJsonDocument(values).toJson(QJsonDocument::Indented);
    const qint64 written = file.write(content);
    if (written != content.size()) {
        file.cancelWriting();
        return {QStringLiteral("cannot write preferences to %1: only %2 of %3 bytes written")
                    .arg(m_filePath)
                    .arg(qMax<qint64>(written, 0))
                    .arg(content.size())};
    }
    if (!file.commit()) {
        return {QStringLiteral("cannot write preferences to %1: %2")
                    .arg(m_filePath, file.errorString())};
    }
    return {};
}

void PreferencesStore::ensureLoaded() {
    if (m_loaded) {
        return;
    }
    m_loaded = true;
    QFile file(m_filePath);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        moveAside(file.errorString());
        return;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        moveAside(file.errorString());
        return;
    }
    file.close();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        moveAside(parseError.errorString());
        return;
    }
    if (!document.isObject()) {
        moveAside(QStringLiteral("the content is not a JSON object"));
        return;
    }
    m_values = document.object();
}

void PreferencesStore::moveAside(const QString &reason) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_filePath + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n) {
        aside = m_filePath + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    }
    if (QFile::rename(m_filePath, aside)) {
        qWarning("Preferences file %s could not be read (%s); moved it to %s and started empty",
                 qUtf8Printable(m_filePath), qUtf8Printable(reason), qUtf8Printable(aside));
        return;
    }
    m_blockedReason = QStringLiteral("preferences file %1 could not be read (%2) nor moved to %3; "
                                     "not overwriting it")
                          .arg(m_filePath, reason, aside);
    qWarning("%s", qUtf8Printable(m_blockedReason));
}
