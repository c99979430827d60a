#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <sys/types.h>

/// Key-value preferences (texts and lists of texts) kept in one JSON file that several processes
/// share (the app and orvanta-cli). Reads see another process's writes: the file is read again
/// when it changed on disk. Each change takes a lock beside the file, reads the file afresh,
/// applies only the key it changes and replaces the file atomically with mode 0600, so writes of
/// other processes are never lost. A file that cannot be read or parsed is moved aside, never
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
    /// The file the writers lock; it stays beside the preferences file.
    QString lockFilePath() const { return m_filePath + QStringLiteral(".lock"); }

    std::optional<QString> getString(const QString &key);
    /// Absent also when the stored value is not a list of texts.
    std::optional<QStringList> getStringList(const QString &key);
    bool contains(const QString &key);

    /// On failure the previous file and the in-memory value stay as they were.
    Result setString(const QString &key, const QString &value);
    Result setStringList(const QString &key, const QStringList &value);
    Result remove(const QString &key);
    /// Stores value under key unless a non-empty text is stored there already, deciding under
    /// the lock, so two processes that both find it missing end up with the same value (read
    /// it back with getString).
    Result setStringIfAbsent(const QString &key, const QString &value);
    /// Replaces the list under key by change(the list on disk now) in one step, under the lock,
    /// so an edit of the list by another process in between is not lost. A missing value or one
    /// that is not a list of texts is handed to change as an empty list. change is not called
    /// when the file cannot be locked or read.
    Result updateStringList(const QString &key,
                            const std::function<QStringList(const QStringList &)> &change);

  private:
    /// What identifies one version of the file on disk.
    struct FileStamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileStamp &) const = default;
    };
    /// The new value for the key given the one on disk (undefined when absent); nullopt removes.
    using Change = std::function<std::optional<QJsonValue>(const QJsonValue &)>;

    FileStamp currentStamp() const;
    /// Reads the file again when it changed since the last read.
    void refresh();
    void load(const FileStamp &stamp);
    void moveAside(const QString &reason, const FileStamp &stamp);
    Result apply(const QString &key, const Change &change);
    Result writeFile(const QJsonObject &values) const;

    QString m_filePath;
    std::optional<FileStamp> m_loadedStamp;
    // Values of other JSON types are kept as they are, so a rewrite never drops them.
    QJsonObject m_values;
    // Set when an unreadable file could not be moved aside: writing would destroy it. It holds
    // until the file changes on disk.
    QString m_blockedReason;
};
