// One app per store: a later start over the same store shows the running window and leaves
// with 0; a crashed instance's leftovers do not stop the next start. The later starts and the
// crash are other processes: this program run again with --later or --crash.

#include "shell/startup/single_instance.h"
#include "utils/tests/test_support.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const QString kKey = QStringLiteral("/home/someone/.local/share/orvanta");

/// Runs this program as another start over key and directory; its exit code, -1 if it hangs.
int startAgain(const QString &mode, const QString &directory, const QString &key = kKey) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QCoreApplication::applicationFilePath(), {mode, key, directory});
    // The running instance answers on this event loop while the other start waits.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 20000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + SIGKILL;
}
} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void laterStartShowsTheRunningWindowAndLeaves() {
        SingleInstance first(kKey, dir());
        QVERIFY(first.claim());
        QWindow window;
        first.raiseOnActivation(&window);
        QSignalSpy asked(&first, &SingleInstance::activationRequested);
        QVERIFY(!window.isVisible());

        QCOMPARE(startAgain("--later", dir()), 0);
        QCOMPARE(asked.size(), 1);
        QVERIFY(window.isVisible());

        window.showMinimized();
        QCOMPARE(startAgain("--later", dir()), 0);
        QCOMPARE(asked.size(), 2);
        QVERIFY(!(window.windowStates() & Qt::WindowMinimized));
    }

    void crashedInstanceDoesNotBlockTheNextStart() {
        QCOMPARE(startAgain("--crash", dir()), 128 + SIGKILL);
        SingleInstance next(kKey, dir());
        QVERIFY(QFile::exists(next.socketPath())); // left behind by the crash
        QVERIFY(next.claim());
        QSignalSpy asked(&next, &SingleInstance::activationRequested);
        QCOMPARE(startAgain("--later", dir()), 0);
        QCOMPARE(asked.size(), 1);
    }

    void instancesOverOtherStoresRunSideBySide() {
        SingleInstance first(kKey, dir());
        QVERIFY(first.claim());
        SingleInstance sameStore(kKey, dir());
        QVERIFY(!sameStore.claim());
        SingleInstance otherStore(QStringLiteral("/tmp/elsewhere/orvanta"), dir());
        QVERIFY(otherStore.claim());
        QCOMPARE(startAgain("--first", dir(), QStringLiteral("/a/third/store")), 0);
    }

    void silentInstanceMakesALaterStartFail() {
        // Something holds the lock but answers nothing: the later start gives up, it does not hang.
        SingleInstance probe(kKey, dir());
        const int fd = ::open(QFile::encodeName(probe.lockPath()).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX), 0);
        QCOMPARE(startAgain("--later", dir()), 1);
        ::close(fd);
    }

    void aLockThatCannotBeMadeDoesNotStopTheApp() {
        const QString notAFolder = dir() + QStringLiteral("/file");
        QFile file(notAFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        SingleInstance guardless(kKey, notAFolder);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("starting without the single-instance guard"));
        QVERIFY(guardless.claim());
    }

private:
    QString dir() const { return m_dir->path(); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

int main(int argc, char **argv) {
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    if (args.size() == 3) {
        const QString mode = args[0];
        if (mode == u"--later" || mode == u"--crash" || mode == u"--first") {
            QCoreApplication app(argc, argv);
            SingleInstance instance(args[1], args[2]);
            const bool first = instance.claim();
            if (mode == u"--later")
                return first ? 3 : (instance.activateRunning(std::chrono::seconds(2)) ? 0 : 1);
            if (!first)
                return 3;
            if (mode == u"--crash")
                ::kill(::getpid(), SIGKILL);
            return 0;
        }
    }
    QGuiApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance.moc"
