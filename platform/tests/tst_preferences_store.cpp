/*
 * Tests PreferencesStore, a string and string-list store kept in a JSON file, in a fresh temporary
 * folder for each test. The cases cover round trips through separate instances, type checks on
 * reads, rewrites that rename a new 0600 file into place, unreadable files being moved aside,
 * failed writes, and merging with what other stores, threads or processes wrote meanwhile. init
 * gives every test function and data row its own preferences.json path, so no state is shared
 * between them. The helpers read and write raw bytes, stat files and list leftovers, and applyStep
 * turns a short text command into a store call so that the merge cases fit in a data table. Cases
 * that depend on file or folder permissions skip under root, where mode bits do not stop the
 * calls.
 */
#include "platform/paths.h"
#include "platform/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// On an open failure QVERIFY records a test failure and returns from this helper. Truncate makes
// the file hold exactly content.
void writeAll(const QString &path, const QByteArray &content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// If stat fails, the zero-initialised struct is returned, so st_ino and st_mode read as 0.
struct stat statOf(const QString &path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

/// What a write leaves in the folder besides the lock file, which stays there by design.
QStringList filesIn(const QString &folder) {
    // Hidden is included so that a leftover temporary file whose name starts with a dot is still
    // caught.
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    files.removeAll(QStringLiteral("preferences.json.lock"));
    return files;
}

// A missing file, broken JSON and a top level that is not an object all give an empty object.
QJsonObject fileObject(const QString &path) {
    return QJsonDocument::fromJson(readAll(path)).object();
}

/// One step of the merge table: "set KEY=VALUE", "setIfAbsent KEY=VALUE", "remove KEY",
/// "append KEY ITEM",
/// "raw JSON" (the file written by hand) or "delete" (the file removed).
void applyStep(PreferencesStore &store, const QString &step) {
    // For "append L y" the verb is "append" and rest is "L y". section(u' ', 1) keeps everything
    // after the first space, so raw JSON containing spaces stays whole.
    const QString verb = step.section(u' ', 0, 0);
    const QString rest = step.section(u' ', 1);
    if (verb == u"set") {
        // Splits at the first '=' only, so "set a=1" stores the text "1" under key "a".
        QVERIFY(store.setString(rest.section(u'=', 0, 0), rest.section(u'=', 1)).ok());
    } else if (verb == u"setIfAbsent") {
        QVERIFY(store.setStringIfAbsent(rest.section(u'=', 0, 0), rest.section(u'=', 1)).ok());
    } else if (verb == u"remove") {
        QVERIFY(store.remove(rest).ok());
    } else if (verb == u"append") {
        QVERIFY(store
                    .updateStringList(rest.section(u' ', 0, 0),
                                      [&](QStringList list) {
                                          // The item is everything after the key, so "append L y"
                                          // appends "y".
                                          list.append(rest.section(u' ', 1));
                                          return list;
                                      })
                    .ok());
    } else if (verb == u"raw") {
        // Writes behind the store's back, as a hand edit or another program would.
        writeAll(store.filePath(), rest.toUtf8());
    } else if (verb == u"delete") {
        QVERIFY(QFile::remove(store.filePath()));
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

// Root ignores file mode bits, so the permission-based cases skip when this is true.
bool runningAsRoot() {
    return ::geteuid() == 0;
}

/// Lowers the largest file this process may write, so a write fails even for root.
class FileSizeLimit {
  public:
    // Ignoring SIGXFSZ, whose default action ends the process, makes an oversized write fail with
    // an error the store can report instead. Only the soft limit is lowered.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the handler, so no write in between can hit the low limit with
    // the default signal action back in place.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
    }

  private:
    // Soft and hard limit as they were before the constructor ran.
    rlimit m_saved{};
    void (*m_previousHandler)(int) = nullptr;
};

} // namespace

class PreferencesStoreTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void roundTripsAcrossInstances();
    void rejectsValuesOfTheWrongShape();
    void keepsValuesOfOtherTypesOnRewrite();
    void replacesFileAtomicallyWithOwnerOnlyMode();
    void createsMissingFolders();
    void movesUnreadableFileAside_data();
    void movesUnreadableFileAside();
    void failedWriteKeepsPreviousFile_data();
    void failedWriteKeepsPreviousFile();
    void refusesToWriteOverFileItCannotMoveAside();
    void defaultInstanceLivesInApplicationSupport();
    void mergesWithWhatIsOnDisk_data();
    void mergesWithWhatIsOnDisk();
    void waitsForAWriterHoldingTheLock();
    void concurrentProcessesLoseNoWrite();

  private:
    // Replaced in init for every test; the previous folder is removed when its QTemporaryDir is
    // destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void PreferencesStoreTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("preferences.json"));
}

void PreferencesStoreTest::roundTripsAcrossInstances() {
    {
        PreferencesStore store(m_path);
        QCOMPARE(store.getString(QStringLiteral("STORAGE_KEY_MODE")), std::nullopt);
        QVERIFY(!store.contains(QStringLiteral("STORAGE_KEY_MODE")));
        // Checks that a read of a missing file leaves no file behind.
        QVERIFY(!QFile::exists(m_path)); // reading never creates the file

        QVERIFY(store.setString(QStringLiteral("STORAGE_KEY_MODE"), QStringLiteral("Global")).ok());
        const QStringList configs = {
            QStringLiteral("{\"name\":\"香港\",\"sourcePath\":\"file:///a\"}"),
            QStringLiteral("🇭🇰 node")};
        QVERIFY(store.setStringList(QStringLiteral("STORAGE_KEY_CONFIGS"), configs).ok());
        // An empty list is still stored as a key, as contains on the reopened store shows.
        QVERIFY(store.setStringList(QStringLiteral("EMPTY"), {}).ok());
        QVERIFY(store.setString(QStringLiteral("GONE"), QStringLiteral("x")).ok());
        QVERIFY(store.remove(QStringLiteral("GONE")).ok());
        // Removing a key that was never set reports success.
        QVERIFY(store.remove(QStringLiteral("NEVER_SET")).ok());
        QCOMPARE(store.getStringList(QStringLiteral("STORAGE_KEY_CONFIGS")), configs);
    }

    // A new instance has only the disk to go by, so this checks persistence rather than the first
    // instance's memory.
    PreferencesStore reopened(m_path);
    QCOMPARE(reopened.getString(QStringLiteral("STORAGE_KEY_MODE")), QStringLiteral("Global"));
    QCOMPARE(reopened.getStringList(QStringLiteral("STORAGE_KEY_CONFIGS"))->size(), 2);
    QCOMPARE(reopened.getStringList(QStringLiteral("STORAGE_KEY_CONFIGS"))->at(1),
             QStringLiteral("🇭🇰 node"));
    QCOMPARE(reopened.getStringList(QStringLiteral("EMPTY")), QStringList());
    QVERIFY(reopened.contains(QStringLiteral("EMPTY")));
    QVERIFY(!reopened.contains(QStringLiteral("GONE")));
    QCOMPARE(reopened.getString(QStringLiteral("GONE")), std::nullopt);
}

// Reads check the JSON type, so text is not returned as a list and a list is not returned as text.
void PreferencesStoreTest::rejectsValuesOfTheWrongShape() {
    PreferencesStore store(m_path);
    QVERIFY(store.setString(QStringLiteral("text"), QStringLiteral("a")).ok());
    QVERIFY(store.setStringList(QStringLiteral("list"), {QStringLiteral("a")}).ok());
    QCOMPARE(store.getStringList(QStringLiteral("text")), std::nullopt);
    QCOMPARE(store.getString(QStringLiteral("list")), std::nullopt);
}

void PreferencesStoreTest::keepsValuesOfOtherTypesOnRewrite() {
    // A number and a mixed array cannot be produced through the string API, yet the rewrite must
    // carry them over.
    writeAll(m_path, "{\"number\": 7, \"mixed\": [\"a\", 1], \"text\": \"t\"}");
    PreferencesStore store(m_path);
    QCOMPARE(store.getStringList(QStringLiteral("mixed")), std::nullopt);
    QVERIFY(store.contains(QStringLiteral("number")));
    QVERIFY(store.setString(QStringLiteral("text"), QStringLiteral("u")).ok());

    const QByteArray rewritten = readAll(m_path);
    // The match expects a space after the colon in the rewritten file.
    QVERIFY2(rewritten.contains("\"number\": 7"), rewritten.constData());
    QVERIFY2(rewritten.contains("\"mixed\""), rewritten.constData());
}

void PreferencesStoreTest::replacesFileAtomicallyWithOwnerOnlyMode() {
    // Someone left a world-readable file: the next write must tighten it.
    writeAll(m_path, "{\"old\": \"value\"}");
    ::chmod(QFile::encodeName(m_path).constData(), 0644);
    // The inode tells a file renamed into place apart from the same file rewritten in place.
    const ino_t before = statOf(m_path).st_ino;

    PreferencesStore store(m_path);
    QVERIFY(store.setString(QStringLiteral("STORAGE_KEY_MODE"), QStringLiteral("Rule")).ok());
    const struct stat after = statOf(m_path);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type
    // bits.
    QCOMPARE(after.st_mode & 07777, mode_t(0600));
    // A new file renamed into place, not the old one truncated and rewritten.
    QVERIFY(after.st_ino != before);
    // Only the target remains; filesIn already filters out the lock file.
    QCOMPARE(filesIn(m_dir->path()), QStringList{QStringLiteral("preferences.json")});
    // "old" survives because the write merges what was already on disk.
    QCOMPARE(PreferencesStore(m_path).getString(QStringLiteral("old")), QStringLiteral("value"));
}

void PreferencesStoreTest::createsMissingFolders() {
    // Neither a nor b exists yet.
    const QString nested = m_dir->filePath(QStringLiteral("a/b/preferences.json"));
    PreferencesStore store(nested);
    QVERIFY(store.setString(QStringLiteral("k"), QStringLiteral("v")).ok());
    QCOMPARE(PreferencesStore(nested).getString(QStringLiteral("k")), QStringLiteral("v"));
    QCOMPARE(statOf(nested).st_mode & 07777, mode_t(0600));
}

void PreferencesStoreTest::movesUnreadableFileAside_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("denyRead");

    QTest::addRow("broken JSON") << QByteArray("{\"STORAGE_KEY_MODE\": \"Glo") << false;
    QTest::addRow("empty file") << QByteArray() << false;
    QTest::addRow("JSON that is no object") << QByteArray("[\"a\", \"b\"]") << false;
    // The explicit length of 4 keeps the leading NUL byte, where a C string would stop.
    QTest::addRow("binary garbage") << QByteArray("\x00\xff\xfe{", 4) << false;
    QTest::addRow("no read permission") << QByteArray("{\"k\": \"v\"}") << true;
}

void PreferencesStoreTest::movesUnreadableFileAside() {
    QFETCH(QByteArray, content);
    QFETCH(bool, denyRead);
    if (denyRead && runningAsRoot()) {
        QSKIP("root reads files whatever their mode");
    }
    writeAll(m_path, content);
    if (denyRead) {
        ::chmod(QFile::encodeName(m_path).constData(), 0000);
    }

    PreferencesStore store(m_path);
    // The warning is expected from the first read below and not from the constructor, so it is
    // registered after construction. The aside name ends in an 8-digit and a 6-digit group.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("^Preferences file %1 could not be read .*moved it to "
                                          "%1\\.unreadable-\\d{8}-\\d{6} and started empty$")
                               .arg(QRegularExpression::escape(m_path))));
    QVERIFY(!store.contains(QStringLiteral("k")));

    const QStringList aside =
        QDir(m_dir->path()).entryList({QStringLiteral("preferences.json.unreadable-*")});
    // Exactly one copy is moved aside.
    QCOMPARE(aside.size(), 1);
    const QString asidePath = m_dir->filePath(aside.first());
    ::chmod(QFile::encodeName(asidePath).constData(), 0600);
    QCOMPARE(readAll(asidePath), content);

    // The store works on, and the kept copy stays untouched.
    QVERIFY(store.setString(QStringLiteral("k"), QStringLiteral("new")).ok());
    QCOMPARE(PreferencesStore(m_path).getString(QStringLiteral("k")), QStringLiteral("new"));
    // A later successful write must not touch the moved-aside copy.
    QCOMPARE(readAll(asidePath), content);
}

void PreferencesStoreTest::failedWriteKeepsPreviousFile_data() {
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::addRow("read-only folder") << true;
    QTest::addRow("disk refuses the data") << false;
}

void PreferencesStoreTest::failedWriteKeepsPreviousFile() {
    QFETCH(bool, readOnlyFolder);
    if (readOnlyFolder && runningAsRoot()) {
        QSKIP("root writes into read-only folders");
    }
    PreferencesStore store(m_path);
    QVERIFY(store.setString(QStringLiteral("STORAGE_KEY_MODE"), QStringLiteral("Rule")).ok());
    const QByteArray before = readAll(m_path);

    PreferencesStore::Result result;
    // 4096 characters make the new file much larger than the first one, which holds only "Rule".
    const QString big(4096, QLatin1Char('x'));
    if (readOnlyFolder) {
        ::chmod(QFile::encodeName(m_dir->path()).constData(), 0500);
        result = store.setString(QStringLiteral("STORAGE_KEY_MODE"), big);
        ::chmod(QFile::encodeName(m_dir->path()).constData(), 0700);
    } else {
        // The limit is 16 bytes above the current file size, so only the larger new content
        // exceeds it.
        FileSizeLimit limit(rlim_t(before.size() + 16));
        result = store.setString(QStringLiteral("STORAGE_KEY_MODE"), big);
    }

    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(m_path), qPrintable(result.error));
    // The failed write leaves the bytes on disk, the value in memory and the folder listing as
    // they were.
    QCOMPARE(readAll(m_path), before);
    QCOMPARE(store.getString(QStringLiteral("STORAGE_KEY_MODE")), QStringLiteral("Rule"));
    QCOMPARE(filesIn(m_dir->path()), QStringList{QStringLiteral("preferences.json")});
}

void PreferencesStoreTest::refusesToWriteOverFileItCannotMoveAside() {
    if (runningAsRoot()) {
        QSKIP("root renames inside read-only folders");
    }
    // Broken content that the store will fail to read and, with the folder read-only, also fail to
    // move aside.
    writeAll(m_path, "not json");
    ::chmod(QFile::encodeName(m_dir->path()).constData(), 0500);
    PreferencesStore store(m_path);
    // Only the "nor moved to" part of the warning is matched.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("nor moved to")));
    QVERIFY(!store.contains(QStringLiteral("k")));
    ::chmod(QFile::encodeName(m_dir->path()).constData(), 0700);

    // Even with the folder writable again, the unreadable file is not replaced.
    const PreferencesStore::Result result =
        store.setString(QStringLiteral("k"), QStringLiteral("v"));
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(QStringLiteral("not overwriting")), qPrintable(result.error));
    // The original bytes survive because the store refuses to write after it could neither read
    // nor move the file.
    QCOMPARE(readAll(m_path), QByteArray("not json"));
}

void PreferencesStoreTest::defaultInstanceLivesInApplicationSupport() {
    QCOMPARE(PreferencesStore::instance().filePath(),
             Paths::applicationSupportDirectory() + QStringLiteral("/preferences.json"));
}

void PreferencesStoreTest::mergesWithWhatIsOnDisk_data() {
    // A null QByteArray means no file is written at all; QByteArray("{}") is a real empty object.
    QTest::addColumn<QByteArray>("initial"); // null: no file
    QTest::addColumn<QStringList>("otherSteps");
    QTest::addColumn<QString>("ownStep");
    QTest::addColumn<QByteArray>("expected");

    QTest::addRow("a key written elsewhere survives")
        << QByteArray("{}") << QStringList{"set b=2"} << "set a=1"
        << QByteArray("{\"a\": \"1\", \"b\": \"2\"}");
    QTest::addRow("a key removed elsewhere stays removed")
        << QByteArray("{\"a\": \"1\", \"b\": \"2\"}") << QStringList{"remove b"} << "set a=3"
        << QByteArray("{\"a\": \"3\"}");
    // Own saw no file, other then writes a=2 and own writes a=1; own's write is the later one and
    // wins.
    QTest::addRow("the same key: the later write wins")
        << QByteArray() << QStringList{"set a=2"} << "set a=1" << QByteArray("{\"a\": \"1\"}");
    // Own last read a=1; writing 1 again must still reach the disk, which holds 2 by then.
    QTest::addRow("a value set back after a change elsewhere is written")
        << QByteArray("{\"a\": \"1\"}") << QStringList{"set a=2"} << "set a=1"
        << QByteArray("{\"a\": \"1\"}");
    QTest::addRow("removing a key only the other process wrote")
        << QByteArray() << QStringList{"set a=1"} << "remove a" << QByteArray("{}");
    QTest::addRow("list edits of both are kept")
        << QByteArray("{\"L\": [\"x\"]}") << QStringList{"append L y"} << "append L z"
        << QByteArray("{\"L\": [\"x\", \"y\", \"z\"]}");
    QTest::addRow("a hand edit with other types survives")
        << QByteArray("{\"a\": \"1\"}") << QStringList{"raw {\"a\": \"1\", \"n\": 7}"}
        << "set b=2" << QByteArray("{\"a\": \"1\", \"n\": 7, \"b\": \"2\"}");
    // Own's earlier view had no k, but the k that other stored first is kept.
    QTest::addRow("set-if-absent keeps what another process stored first")
        << QByteArray() << QStringList{"setIfAbsent k=theirs"} << "setIfAbsent k=mine"
        << QByteArray("{\"k\": \"theirs\"}");
    QTest::addRow("set-if-absent fills a missing key")
        << QByteArray("{\"a\": \"1\"}") << QStringList{} << "setIfAbsent k=mine"
        << QByteArray("{\"a\": \"1\", \"k\": \"mine\"}");
    // An empty string counts as absent for setIfAbsent.
    QTest::addRow("set-if-absent replaces an empty text")
        << QByteArray("{\"k\": \"\"}") << QStringList{} << "setIfAbsent k=mine"
        << QByteArray("{\"k\": \"mine\"}");
    QTest::addRow("a file deleted elsewhere starts empty")
        << QByteArray("{\"a\": \"1\"}") << QStringList{"delete"} << "set b=2"
        << QByteArray("{\"b\": \"2\"}");
    // A value that is not a list is replaced by the updater's result, which starts from an empty
    // list here, giving ["x"].
    QTest::addRow("a list update over a value that is no list")
        << QByteArray("{\"L\": \"text\"}") << QStringList{} << "append L x"
        << QByteArray("{\"L\": [\"x\"]}");
    QTest::addRow("several writes elsewhere in a row")
        << QByteArray() << QStringList{"set a=1", "append L x", "set b=2", "append L y"}
        << "append L z" << QByteArray("{\"a\": \"1\", \"b\": \"2\", \"L\": [\"x\", \"y\", \"z\"]}");
}

// Two stores on one file stand for two processes: each keeps its own copy of the values.
void PreferencesStoreTest::mergesWithWhatIsOnDisk() {
    QFETCH(QByteArray, initial);
    QFETCH(QStringList, otherSteps);
    QFETCH(QString, ownStep);
    QFETCH(QByteArray, expected);
    if (!initial.isNull()) {
        writeAll(m_path, initial);
    }
    PreferencesStore own(m_path);
    // Own takes in the initial file before other writes anything.
    QVERIFY(!own.contains(QStringLiteral("never"))); // reads the file now
    PreferencesStore other(m_path);
    for (const QString &step : otherSteps) {
        applyStep(other, step);
    }

    // Reads see the other process's writes...
    const QJsonObject between = fileObject(m_path);
    // Every key now on disk must be visible to own, whatever its type; values are compared only
    // for strings, the type the API can read back.
    for (auto it = between.begin(); it != between.end(); ++it) {
        QVERIFY2(own.contains(it.key()), qPrintable(it.key()));
        if (it->isString()) {
            QCOMPARE(own.getString(it.key()), it->toString());
        }
    }
    if (between.isEmpty()) {
        // In the "delete" row the file is gone, so own must not still report the a it read
        // earlier.
        QVERIFY(!own.contains(QStringLiteral("a")));
    }
    // ...and a write changes only its own key.
    applyStep(own, ownStep);
    QCOMPARE(fileObject(m_path), QJsonDocument::fromJson(expected).object());
    // A merged rewrite also keeps the file at mode 0600.
    QCOMPARE(statOf(m_path).st_mode & 07777, mode_t(0600));
}

void PreferencesStoreTest::waitsForAWriterHoldingTheLock() {
    PreferencesStore store(m_path);
    QVERIFY(store.setString(QStringLiteral("first"), QStringLiteral("1")).ok());

    // Another writer holds the lock, writes its version of the file, then lets go.
    const int fd = ::open(QFile::encodeName(store.lockFilePath()).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // While fd holds the exclusive flock, the store's next write must wait.
    QCOMPARE(::flock(fd, LOCK_EX), 0);
    const QString path = m_path;
    std::thread other([fd, path] {
        // 150 ms gives setString time to start and block on the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Written while the lock is still held, so the store sees it only if it rereads the file
        // after taking the lock.
        writeAll(path, "{\"first\": \"1\", \"other\": \"2\"}");
        ::close(fd);
    });
    const PreferencesStore::Result result = store.setString(QStringLiteral("mine"), QStringLiteral("3"));
    other.join();

    QVERIFY2(result.ok(), qPrintable(result.error));
    // "other" was written only by the thread, so its presence shows the store merged the file it
    // read under the lock rather than its own copy.
    QCOMPARE(fileObject(m_path),
             QJsonDocument::fromJson("{\"first\": \"1\", \"other\": \"2\", \"mine\": \"3\"}").object());
}

// Two helper processes started from the PREFERENCES_WRITER path and this process all write at
// once. The checks below expect each writer to store keys such as left-0 to left-39 with their
// index as value and to append each key to "shared".
void PreferencesStoreTest::concurrentProcessesLoseNoWrite() {
    constexpr int kCount = 40;
    const QStringList names = {QStringLiteral("left"), QStringLiteral("right")};
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QString &name : names) {
        auto process = std::make_unique<QProcess>();
        // The writers' stderr is passed through to the test's output.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(PREFERENCES_WRITER), {m_path, name, QString::number(kCount)});
        QVERIFY(process->waitForStarted());
        writers.push_back(std::move(process));
    }
    // This process writes at the same time, through one store that caches what it read.
    PreferencesStore store(m_path);
    QStringList expectedList;
    for (int i = 0; i < kCount; ++i) {
        const QString key = QStringLiteral("here-%1").arg(i);
        // Each key is followed by an append of the same key to the shared list, which every writer
        // extends.
        QVERIFY(store.setString(key, QString::number(i)).ok());
        QVERIFY(store
                    .updateStringList(QStringLiteral("shared"),
                                      [&](QStringList list) {
                                          list.append(key);
                                          return list;
                                      })
                    .ok());
        expectedList.append(key);
    }
    for (const auto &process : writers) {
        // Each writer gets up to 60 seconds and must exit with code 0.
        QVERIFY(process->waitForFinished(60000));
        QCOMPARE(process->exitCode(), 0);
    }
    for (const QString &name : names) {
        for (int i = 0; i < kCount; ++i) {
            expectedList.append(name + u'-' + QString::number(i));
        }
    }

    PreferencesStore reread(m_path);
    for (const QString &key : std::as_const(expectedList)) {
        // section(u'-', 1) gives the index, so "here-7" expects "7" and "left-12" expects "12".
        QCOMPARE(reread.getString(key), key.section(u'-', 1));
    }
    QStringList shared = reread.getStringList(QStringLiteral("shared")).value_or(QStringList());
    // Sorted because the three writers interleave in no fixed order; equal lists also show that no
    // append was lost or doubled.
    shared.sort();
    expectedList.sort();
    QCOMPARE(shared, expectedList);
    // The store that wrote alongside sees the others' writes too.
    QCOMPARE(store.getStringList(QStringLiteral("shared"))->size(), expectedList.size());
}

// No GUI is needed, so a QCoreApplication runs the tests.
QTEST_GUILESS_MAIN(PreferencesStoreTest)
#include "tst_preferences_store.moc"
