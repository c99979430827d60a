/*
 * Keeps string preferences as one JSON object in a file that several processes share. Reads stat
 * the file and reload the cached object only when its stamp has changed. Each change takes an
 * exclusive flock on a separate lock file, reloads from disk, changes a single key, replaces the
 * file through QSaveFile and then records the new stamp. A file that cannot be read is renamed
 * aside so the store starts empty; if even that fails, writes are refused until the file changes.
 */
#include "platform/preferences_store.h"

#include "platform/paths.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// An exclusive lock on a file that the kernel drops when the holder closes it or dies, so a
/// crashed process never leaves it held. The lock file itself is left in place: removing it
/// would let a waiter lock the old file while a newcomer locks a new one.
class FileLock {
  public:
    // Tries the lock without blocking and polls every 2 ms until the timeout, so a failure carries
    // a reason instead of hanging; on any failure the descriptor is closed and m_fd is -1.
    FileLock(const QString &path, std::chrono::milliseconds timeout) {
        // Created with owner-only mode 0600 if absent; O_CLOEXEC keeps the descriptor, and with it
        // the lock, out of programs this process executes.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        const QDeadlineTimer deadline(timeout);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            // A signal that interrupts flock is not a failure, so the loop retries at once.
            if (errno == EINTR) {
                continue;
            }
            // Any error other than contention fails at once; contention fails only after the
            // deadline.
            if (errno != EWOULDBLOCK || deadline.hasExpired()) {
                m_error = errno == EWOULDBLOCK
                              ? QStringLiteral("another process holds %1").arg(path)
                              : QString::fromLocal8Bit(std::strerror(errno));
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            QThread::msleep(2);
        }
    }
    ~FileLock() {
        if (m_fd >= 0) {
            ::close(m_fd); // releases the lock
        }
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool locked() const { return m_fd >= 0; }
    QString error() const { return m_error; }

  private:
    int m_fd = -1;
    QString m_error;
};

// Writers hold the lock for a few milliseconds; this only bounds a stuck one.
constexpr std::chrono::seconds kLockTimeout{10};

// Returns an array whose items are all strings, otherwise nullopt; an empty array gives an empty
// list, not nullopt.
std::optional<QStringList> stringListOf(const QJsonValue &value) {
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

} // namespace

PreferencesStore::PreferencesStore(QString filePath) : m_filePath(std::move(filePath)) {}

// Built on the first call, at preferences.json in the application support folder.
PreferencesStore &PreferencesStore::instance() {
    static PreferencesStore store(Paths::applicationSupportDirectory() +
                                  QStringLiteral("/preferences.json"));
    return store;
}

// A missing key and a value of another type both give nullopt.
std::optional<QString> PreferencesStore::getString(const QString &key) {
    refresh();
    const QJsonValue value = m_values.value(key);
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString &key) {
    refresh();
    return stringListOf(m_values.value(key));
}

// True for a key that holds any JSON type, not only strings.
bool PreferencesStore::contains(const QString &key) {
    refresh();
    return m_values.contains(key);
}

PreferencesStore::Result PreferencesStore::setString(const QString &key, const QString &value) {
    return apply(key, [&](const QJsonValue &) { return QJsonValue(value); });
}

PreferencesStore::Result PreferencesStore::setStringList(const QString &key,
                                                         const QStringList &value) {
    return apply(key, [&](const QJsonValue &) { return QJsonValue(QJsonArray::fromStringList(value)); });
}

PreferencesStore::Result PreferencesStore::setStringIfAbsent(const QString &key,
                                                             const QString &value) {
    return apply(key, [&](const QJsonValue &current) {
        // An empty string counts as absent and is replaced; a non-empty one comes back unchanged,
        // so apply sees no difference and writes nothing. Example: a current "" with value "a"
        // stores "a"; a current "b" stays "b".
        const bool present = current.isString() && !current.toString().isEmpty();
        return present ? current : QJsonValue(value);
    });
}

PreferencesStore::Result PreferencesStore::remove(const QString &key) {
    // A change that returns no value tells apply to delete the key; deleting a missing key writes
    // nothing.
    return apply(key, [](const QJsonValue &) { return std::optional<QJsonValue>(); });
}

PreferencesStore::Result
PreferencesStore::updateStringList(const QString &key,
                                   const std::function<QStringList(const QStringList &)> &change) {
    // change receives the current list, or an empty list when the key is missing or not a list of
    // strings; its result is stored as a JSON array.
    return apply(key, [&](const QJsonValue &current) {
        return QJsonValue(
            QJsonArray::fromStringList(change(stringListOf(current).value_or(QStringList()))));
    });
}

PreferencesStore::Result PreferencesStore::apply(const QString &key, const Change &change) {
    const QString directory = QFileInfo(m_filePath).absolutePath();
    // The folder must exist before the lock file can be created in it.
    if (!QDir().mkpath(directory)) {
        return {QStringLiteral("cannot create the preferences folder %1").arg(directory)};
    }
    // The lock is held until apply returns and covers the reload, the write and the new stamp, so
    // writers in other processes take turns.
    const FileLock lock(lockFilePath(), kLockTimeout);
    if (!lock.locked()) {
        return {QStringLiteral("cannot lock preferences file %1: %2").arg(m_filePath, lock.error())};
    }
    // Start from what is on disk now: another process may have written since the last read,
    // and only this key may change.
    const FileStamp stamp = currentStamp();
    // When not blocked, the file is always reloaded; when blocked, it is read again only if it
    // changed since the failed read, so a file that still cannot be read keeps writes refused.
    if (m_blockedReason.isEmpty() || m_loadedStamp != stamp) {
        load(stamp);
    }
    if (!m_blockedReason.isEmpty()) {
        return {m_blockedReason};
    }
    const QJsonValue current = m_values.value(key);
    const std::optional<QJsonValue> next = change(current);
    QJsonObject changed = m_values;
    if (next) {
        // The change sees an undefined value for a missing key; an unchanged value ends here
        // without touching the file or its stamp.
        if (current == *next) {
            return {};
        }
        changed.insert(key, *next);
    } else {
        if (!changed.contains(key)) {
            return {};
        }
        changed.remove(key);
    }
    // The cache changes only after a successful write; on failure it keeps the disk state reloaded
    // above.
    Result result = writeFile(changed);
    if (result.ok()) {
        m_values = std::move(changed);
        // The stamp is taken after the rename, so this process's own write does not make the next
        // read reload.
        m_loadedStamp = currentStamp();
    }
    return result;
}

PreferencesStore::Result PreferencesStore::writeFile(const QJsonObject &values) const {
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
    // write returns -1 on error, which the qMax below shows as 0; cancelWriting discards the
    // temporary file and leaves the old one in place.
    if (written != content.size()) {
        file.cancelWriting();
        return {QStringLiteral("cannot write preferences to %1: only %2 of %3 bytes written")
                    .arg(m_filePath)
                    .arg(qMax<qint64>(written, 0))
                    .arg(content.size())};
    }
    // commit() syncs the new file to disk before it renames it over the old one.
    if (!file.commit()) {
        return {QStringLiteral("cannot write preferences to %1: %2")
                    .arg(m_filePath, file.errorString())};
    }
    return {};
}

PreferencesStore::FileStamp PreferencesStore::currentStamp() const {
    struct stat info {};
    // A failed stat, including a missing file, yields an empty stamp that stands for no file. The
    // times become nanoseconds: 5 s and 250 ns give 5000000250.
    if (::stat(QFile::encodeName(m_filePath).constData(), &info) != 0) {
        return {};
    }
    // A replacement is a new file, but inode numbers are reused and times are coarse: all of
    // them together tell versions apart.
    return {true,
            info.st_dev,
            info.st_ino,
            info.st_size,
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

// One stat per read: the cached object stays until the stamp differs, as it does after another
// process replaces the file.
void PreferencesStore::refresh() {
    const FileStamp stamp = currentStamp();
    if (m_loadedStamp == stamp) {
        return;
    }
    load(stamp);
}

void PreferencesStore::load(const FileStamp &stamp) {
    // State is reset first, so every early return below leaves an empty object and the stamp of
    // what was tried.
    m_loadedStamp = stamp;
    m_blockedReason.clear();
    m_values = QJsonObject();
    // No file means no preferences, not an error.
    if (!stamp.exists) {
        return;
    }
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists()) {
            m_loadedStamp = FileStamp{}; // removed since the stat
            return;
        }
        // A file that exists but cannot be opened is treated like a corrupt one.
        moveAside(file.errorString(), stamp);
        return;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        moveAside(file.errorString(), stamp);
        return;
    }
    file.close();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        moveAside(parseError.errorString(), stamp);
        return;
    }
    // Valid JSON that is not an object, such as [1,2], is moved aside too, since values are looked
    // up by key.
    if (!document.isObject()) {
        moveAside(QStringLiteral("the content is not a JSON object"), stamp);
        return;
    }
    m_values = document.object();
}

// Renames the bad file to a name built from the local time to the second, adding -2, -3 and so on
// while that name is taken, as in preferences.json.unreadable-<time>-2.
void PreferencesStore::moveAside(const QString &reason, const FileStamp &stamp) {
    const QString stampText =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_filePath + QStringLiteral(".unreadable-") + stampText;
    for (int n = 2; QFileInfo::exists(aside); ++n) {
        aside = m_filePath + QStringLiteral(".unreadable-%1-%2").arg(stampText).arg(n);
    }
    if (QFile::rename(m_filePath, aside)) {
        // With the file gone, the cleared stamp and the empty values that load left match the
        // disk, and the next write creates a new file.
        m_loadedStamp = FileStamp{};
        qWarning("Preferences file %s could not be read (%s); moved it to %s and started empty",
                 qUtf8Printable(m_filePath), qUtf8Printable(reason), qUtf8Printable(aside));
        return;
    }
    // Keeping the bad file's stamp stops refresh from trying it again; m_blockedReason makes apply
    // refuse to write over it until it changes.
    m_loadedStamp = stamp;
    m_blockedReason = QStringLiteral("preferences file %1 could not be read (%2) nor moved to %3; "
                                     "not overwriting it")
                          .arg(m_filePath, reason, aside);
    qWarning("%s", qUtf8Printable(m_blockedReason));
}
