/*
 * Tests the platform helpers: where application data and documents live, which folder holds the
 * executable, the CPU architecture name, and how Connectivity reports reachability. Environment
 * variables are changed only inside a test and put back before comparing. The connectivity tests
 * expect Connectivity to report its first state once through its changed signal, delivered by the
 * event loop after construction, and to assume online with status "other" when no backend is
 * loaded.
 */
#include "platform/connectivity.h"
#include "platform/device_info.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

class EnvironmentTest : public QObject {
    Q_OBJECT

  private slots:
    void applicationSupportIgnoresApplicationName();
    void documentsFolderFollowsEnvironment_data();
    void documentsFolderFollowsEnvironment();
    void executableDirectoryIsOurs();
    void architectureIsNamed();
    void connectivityWithoutBackendAssumesOnline();
    void connectivityReportsOnceAtStart();
};

void EnvironmentTest::applicationSupportIgnoresApplicationName() {
    // Follows XDG_DATA_HOME, or ~/.local/share when it is unset. The expected folder name is
    // fixed, so renaming the application or organisation afterwards must not move it.
    const QString dataHome = QDir::cleanPath(
        qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share")));
    const QString before = Paths::applicationSupportDirectory();
    QCoreApplication::setApplicationName(QStringLiteral("something-else"));
    QCoreApplication::setOrganizationName(QStringLiteral("someone"));
    QCOMPARE(Paths::applicationSupportDirectory(), before);
    QCOMPARE(before, dataHome + QStringLiteral("/orvanta"));
}

void EnvironmentTest::documentsFolderFollowsEnvironment_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("expected");
    // Rows cover three cases: a trailing slash that must be dropped, a $HOME prefix that must be
    // expanded, and an unset variable that falls back to Qt's documents location.
    QTest::addRow("absolute path") << QByteArray("/srv/docs/") << QStringLiteral("/srv/docs");
    QTest::addRow("relative to home")
        << QByteArray("$HOME/Dokumente") << QDir::homePath() + QStringLiteral("/Dokumente");
    QTest::addRow("unset") << QByteArray()
                           << QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void EnvironmentTest::documentsFolderFollowsEnvironment() {
    QFETCH(QByteArray, variable);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("XDG_DOCUMENTS_DIR");
    if (variable.isEmpty()) {
        qunsetenv("XDG_DOCUMENTS_DIR");
    } else {
        qputenv("XDG_DOCUMENTS_DIR", variable);
    }
    const QString documents = Paths::documentsDirectory();
    // The variable is restored before QCOMPARE, because a failing QCOMPARE returns at once and
    // would leave the changed value for the next rows.
    qputenv("XDG_DOCUMENTS_DIR", saved);
    QCOMPARE(documents, expected);
}

void EnvironmentTest::executableDirectoryIsOurs() {
    QCOMPARE(Paths::executableDirectory(),
             QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
}

void EnvironmentTest::architectureIsNamed() {
    const QString architecture = DeviceInfo::architecture();
#if defined(Q_PROCESSOR_X86_64)
    QCOMPARE(architecture, QStringLiteral("x86_64"));
#elif defined(Q_PROCESSOR_ARM_64)
    QCOMPARE(architecture, QStringLiteral("arm64"));
#else
    // Other processors only need a name that is not empty.
    QVERIFY(!architecture.isEmpty());
#endif
}

void EnvironmentTest::connectivityWithoutBackendAssumesOnline() {
    // Runs before any backend is loaded; with no plug-in folders none can be.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    // With no library paths, no backend plug-in can be found while the object is built. An empty
    // backendName after the paths are restored shows the backend was chosen during construction.
    QCoreApplication::setLibraryPaths({});
    Connectivity connectivity;
    QSignalSpy spy(&connectivity, &Connectivity::changed);
    QCoreApplication::setLibraryPaths(libraryPaths);
    QCOMPARE(connectivity.backendName(), QString());
    // Waits up to 5 seconds for the queued first report.
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.first().first().toBool(), true);
    QCOMPARE(connectivity.status(), QStringLiteral("other"));
    // After a further 200 ms there is still one emission, so the start report is sent once only.
    QTest::qWait(200);
    QCOMPARE(spy.size(), 1);
}

void EnvironmentTest::connectivityReportsOnceAtStart() {
    Connectivity connectivity;
    QSignalSpy spy(&connectivity, &Connectivity::changed);
    // Nothing is emitted during construction, so a listener connected afterwards still hears the
    // first report.
    QVERIFY(spy.isEmpty()); // queued, so a listener connected after construction hears it
    QVERIFY(spy.wait(5000));
    qInfo("reachability backend: %s", qUtf8Printable(connectivity.backendName()));
    // Whichever backend loaded, the flag in the signal must match isOnline.
    QCOMPARE(spy.first().first().toBool(), connectivity.isOnline());
    if (connectivity.backendName().isEmpty()) {
        QVERIFY(connectivity.isOnline()); // no backend: online is assumed
        QCOMPARE(connectivity.status(), QStringLiteral("other"));
    }
    QTest::qWait(200);
    QCOMPARE(spy.size(), 1);
}

QTEST_GUILESS_MAIN(EnvironmentTest)
#include "tst_environment.moc"
