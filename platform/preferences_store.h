#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

/// Key-value preferences (texts and lists of texts) kept in one JSON file. Each change rewrites
/// the file atomically with mode 0600. A file that cannot be read or parsed is moved aside, never
/// overwritten. Use from one thread (the GUI thread).
class PreferencesStore {
  public:
    /// Outcome of a write: empty error text means the change is on disk.
    struct [[nodiscard]] Result {
        QString error;
        bool ok() const { return error.isEmpty(); }
    };

    /// A store over the given file; nothing is read until the first call.
    explicit PreferencesStore(QString filePath);

    /// The process-wide store: preferences.json in the application-support directory.
    static PreferencesStore &instance();

    QString filePath() const { return m_filePath; }

    std::optional<QString> getString(const QString &key);
    /// Absent also when the stored value is not a list of texts.
    std::optional<QStringList> getStringList(const QString &key);
    bool contains(const QString &key);

    /// On failure the previous file and the in-memory value stay as they were.
    Result setString(const QString &key, const QString &value);
    Result setStringList(const QString &key, const QStringList &value);
    Result remove(const QString &key);

  private:
    void ensureLoaded();
    void moveAside(const QString &reason);
    Result store(const QString &key, const std::optional<QJsonValue> &value);
    Result writeFile(const QJsonObject &values) const;

    QString m_filePath;
    bool m_loaded = false;
    // Values of other JSON types are kept as they are, so a rewrite never drops them.
    QJsonObject m_values;
    // Set when an unreadable file could not be moved aside: writing would destroy it.
    QString m_blockedReason;
};
