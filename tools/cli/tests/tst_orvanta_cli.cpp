// The command-line tool end to end: real-world documents read to the expected
// content, and the error texts that loading would report.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Outcome of one tool run. An exit code of -1 with both outputs empty means the process did not
// finish in time.
struct Run {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

// Starts the tool and waits up to 60 seconds. On timeout it returns -1 with no output, so each
// test's exit-code check fails instead of the test hanging.
Run runCli(const QStringList &args) {
    QProcess process;
    process.start(QStringLiteral(ORVANTA_CLI), args);
    if (!process.waitForFinished(60000))
        return {-1, {}, {}};
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

QString fixtures() { return qEnvironmentVariable("ORVANTA_FIXTURES"); }
} // namespace

class TestOrvantaCli : public QObject {
    Q_OBJECT
private slots:
    void readsRealDocuments_data();
    void readsRealDocuments();
    void reportsErrors_data();
    void reportsErrors();
    void emoji_data();
    void emoji();
    void usage_data();
    void usage();
    void desktopSettings();
};

void TestOrvantaCli::readsRealDocuments_data() {
    QTest::addColumn<QString>("document");
    // Each *.yaml file becomes one row. The check below keeps an empty or wrong directory from
    // passing with zero rows.
    const QStringList names = QDir(fixtures()).entryList({QStringLiteral("*.yaml")}, QDir::Files);
    QVERIFY(!names.isEmpty());
    for (const QString &name : names)
        QTest::addRow("%s", qPrintable(name)) << name;
}

void TestOrvantaCli::readsRealDocuments() {
    QFETCH(QString, document);
    const Run run = runCli({QStringLiteral("read"), fixtures() + u'/' + document});
    QCOMPARE(run.exitCode, 0);
    // The expected JSON lives under ORVANTA_TEST_DATA/expected and is named by the complete base
    // name, the part before the last dot. For example, "a.b.yaml" maps to "expected/a.b.json".
    QFile expectedFile(qEnvironmentVariable("ORVANTA_TEST_DATA") + QStringLiteral("/expected/") +
                       QFileInfo(document).completeBaseName() + QStringLiteral(".json"));
    QVERIFY(expectedFile.open(QIODevice::ReadOnly));
    const QJsonDocument expected = QJsonDocument::fromJson(expectedFile.readAll());
    const QJsonDocument actual = QJsonDocument::fromJson(run.out);
    // Output that is not JSON gives a null document, and its first 300 bytes become the failure
    // message.
    QVERIFY2(!actual.isNull(), run.out.left(300).constData());
    // Documents are compared by value, not by bytes, so whitespace in the tool's output does not
    // matter.
    QCOMPARE(actual, expected);
}

void TestOrvantaCli::reportsErrors_data() {
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<QByteArray>("output");
    // A null QByteArray means no file is written at all, while the empty literal in the next row
    // writes a zero-length file. Both expect the same message.
    QTest::addRow("missing file") << QByteArray() << QByteArray("loadConfig error:Exception");
    QTest::addRow("empty file") << QByteArray("") << QByteArray("loadConfig error:Exception");
    QTest::addRow("top level list")
        << QByteArray("- a\n") << QByteArray("loadConfig error:the document's top level is not a mapping");
    QTest::addRow("bare MATCH") << QByteArray("rules:\n  - MATCH\n")
                                << QByteArray("loadConfig error:rule \"MATCH\" has no policy (line 2)");
    // Only a prefix is checked (startsWith below), so the parser's text after "error at line" may
    // vary.
    QTest::addRow("invalid yaml") << QByteArray("a: [1\n") << QByteArray("loadConfig error:yaml-cpp: error at line");
}

void TestOrvantaCli::reportsErrors() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, output);
    // The temporary directory starts empty, so the path exists only when content is not null.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("doc.yaml"));
    if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const Run run = runCli({QStringLiteral("read"), path});
    // Every error case must exit with 1, put its message on stderr and leave stdout empty.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith(output), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

void TestOrvantaCli::emoji_data() {
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addRow("encode") << "encode" << "🇭🇰 HK 01" << "【flag-hk【 HK 01";
    QTest::addRow("decode") << "decode" << "【flag-hk【 HK 01" << "🇭🇰 HK 01";
    // Decoding leaves a bracketed name with no known emoji unchanged.
    QTest::addRow("unknown name") << "decode" << "【no_such_name【 x" << "【no_such_name【 x";
}

void TestOrvantaCli::emoji() {
    QFETCH(QString, direction);
    QFETCH(QString, input);
    const Run run = runCli({QStringLiteral("emoji"), direction, input});
    QCOMPARE(run.exitCode, 0);
    // The output is trimmed so a trailing newline does not matter. QTEST compares the result
    // against the "output" column.
    QTEST(QString::fromUtf8(run.out).trimmed(), "output");
}

void TestOrvantaCli::usage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("onStdout");
    QTest::addRow("--help") << QStringList{"--help"} << 0 << true;
    QTest::addRow("-h") << QStringList{"-h"} << 0 << true;
    // Bad invocations exit with 2 and print usage to stderr, while help requests exit with 0 and
    // print it to stdout.
    QTest::addRow("nothing") << QStringList{} << 2 << false;
    QTest::addRow("unknown command") << QStringList{"frobnicate"} << 2 << false;
    QTest::addRow("wrong emoji direction") << QStringList{"emoji", "sideways", "x"} << 2 << false;
    QTest::addRow("headless command, wrong arguments") << QStringList{"mode", "Tun"} << 2 << false;
    QTest::addRow("autostart, neither on nor off") << QStringList{"autostart", "maybe"} << 2 << false;
}

void TestOrvantaCli::usage() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(bool, onStdout);
    const Run run = runCli(args);
    QCOMPARE(run.exitCode, exitCode);
    // The usage text must appear on the expected stream, and the other stream must stay empty.
    const QByteArray shown = onStdout ? run.out : run.err;
    QVERIFY2(shown.contains("usage:") && shown.contains("orvanta-cli [--verbose] select GROUP NODE"),
             shown.constData());
    QCOMPARE(onStdout ? run.err : run.out, QByteArray());
    // Only help output has to name the log file under XDG_DATA_HOME.
    if (exitCode == 0) {
        QVERIFY2(shown.contains(qgetenv("XDG_DATA_HOME") + "/orvanta/orvanta-cli.log"), shown.constData());
    }
}

// The login entry and the start-up proxy setting, as the app reads them.
void TestOrvantaCli::desktopSettings() {
    const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/orvanta.desktop";
    // Removing the entry first makes "start at login: off" hold regardless of earlier runs.
    QFile::remove(entry);
    Run run = runCli({"settings"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("start at login: off\n"), run.out.constData());
    QVERIFY2(run.out.contains("proxy on at start: off\n"), run.out.constData());

    // The start-up proxy setting is switched independently of the login entry.
    run = runCli({"autostart", "proxy", "on"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(runCli({"settings"}).out.contains("proxy on at start: on\n"));

    // The entry starts the desktop app beside the tool; without it there is nothing to start.
    const QString app = QFileInfo(QStringLiteral(ORVANTA_CLI)).absolutePath() + "/Orvanta";
    run = runCli({"autostart", "on"});
    // Which branch runs depends on whether an executable Orvanta sits beside the tool. Without
    // one, "autostart on" must fail with exit code 1 and create no entry.
    if (QFileInfo(app).isExecutable()) {
        QCOMPARE(run.exitCode, 0);
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The entry's Exec line must be exactly the absolute app path.
        QVERIFY(file.readAll().contains("\nExec=" + app.toUtf8() + "\n"));
        QVERIFY(runCli({"settings"}).out.contains("start at login: on ("));
    } else {
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("no program to start at"), run.err.constData());
        QVERIFY(!QFile::exists(entry));
    }
    run = runCli({"autostart", "off"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!QFile::exists(entry));
    // Switching the proxy setting back off restores the starting state for later runs.
    QCOMPARE(runCli({"autostart", "proxy", "off"}).exitCode, 0);
}

QTEST_GUILESS_MAIN(TestOrvantaCli)
#include "tst_orvanta_cli.moc"
