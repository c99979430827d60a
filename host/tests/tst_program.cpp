// The Orvanta program as a user's session runs it: signals end it in order, turning the
// system proxy off, and a proxy left on by a crashed run is turned off at start.

#include "fake_resources.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>

class TstProgram : public QObject {
    Q_OBJECT

private slots:
    // Three rows: SIGTERM and SIGINT from a clean start, and SIGHUP with a leftover marker of the
    // kind a crashed run leaves behind.
    void signalsTurnProxyOff_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("staleMarker");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP, marker of a crashed run") << int(SIGHUP) << true;
    }

    void signalsTurnProxyOff() {
        QFETCH(int, signalNumber);
        QFETCH(bool, staleMarker);
        FakeHelperFolder resources;
        QTemporaryDir data;
        // The program gets this temporary XDG_DATA_HOME, so its marker lives under orvanta/ there;
        // the written content is the port 7890.
        const QString marker = data.path() + "/orvanta/system-proxy-on";
        if (staleMarker) {
            QDir().mkpath(data.path() + "/orvanta");
            QFile file(marker);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("7890\n");
        }

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANTA_PLUGIN_RESOURCES", resources.path());
        env.insert("XDG_DATA_HOME", data.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        // The binary under test comes from ORVANTA_PROGRAM; the offscreen platform lets it run
        // without a display.
        program.start(qEnvironmentVariable("ORVANTA_PROGRAM"));
        QVERIFY(program.waitForStarted());
        // Wait until the plug-ins are registered.
        QByteArray output;
        QDeadlineTimer deadline(30000);
        // Reads output until the last plug-in in the table reports its registration, the 30 s
        // deadline passes or the program exits. The check after the loop prints the collected
        // output on failure.
        while (!output.contains("registered plug-in PreferencesPlugin") && !deadline.hasExpired() &&
               program.state() == QProcess::Running) {
            program.waitForReadyRead(200);
            output += program.readAll();
        }
        QVERIFY2(output.contains("registered plug-in PreferencesPlugin"), output.constData());
        const QString off = "[-mode][off][-http-port][7890][-sock-port][7890]";
        // At start, a stale marker must cause exactly one proxy-off call and be deleted. Without a
        // marker, the helper must not run at all.
        QCOMPARE(resources.calls(), staleMarker ? QStringList{off} : QStringList{});
        QVERIFY(!QFile::exists(marker));

        ::kill(program.processId(), signalNumber);
        QVERIFY(program.waitForFinished(20000));
        output += program.readAll();
        // Normal status with exit code 0 shows the signal led to an orderly quit rather than the
        // default termination by the signal.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(output.contains("willTerminateNotification"), output.constData());
        QCOMPARE(resources.calls().last(), off);
        // Every log line carries the bracketed time stamp.
        const QList<QByteArray> lines = output.split('\n');
        for (const QByteArray &line : lines) {
            // Only registration lines are checked; "[20" matches a bracketed time stamp whose year
            // begins with 20.
            if (line.contains("registered plug-in")) {
                QVERIFY2(line.startsWith("[20"), line.constData());
            }
        }
    }
};

QTEST_GUILESS_MAIN(TstProgram)
#include "tst_program.moc"
