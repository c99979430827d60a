// The headless commands end to end with the real core, sharing one store and working
// directory: add, list, use, mode, select, status, remove, and run proxying real traffic
// from a local client to a local origin; connections and close on the core that runs. Standard
// output carries only the commands' results; the log lines go to the log file (and with --verbose
// to standard error).

#include "engine/core_secret.h"
#include "platform/paths.h"
#include "utils/http_client.h"
#include "utils/tests/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {
// One finished invocation of the tool: its exit code and its decoded standard output and standard
// error. cli() reports a timeout as exitCode -1 with both texts empty.
struct Run {
    int exitCode;
    QString out;
    QString err;
};

// The tests read the log lines from this file under the application support directory.
QString logFile() {
    return Paths::applicationSupportDirectory() + "/orvanta-cli.log";
}

// Reads from a byte offset, so a test can check only the lines written after a size it recorded.
// If the log cannot be opened, the result is empty.
QByteArray logSince(qint64 offset) {
    QFile file(logFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    file.seek(offset);
    return file.readAll();
}

// Port 0 lets the system pick a free local port. The server closes when it goes out of scope,
// which leaves the port unused for the core to bind.
quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}
} // namespace

// Qt Test runs these slots in declaration order, and they share one store. storeCommands adds
// Mine, the run tests use it, and removeForgetsTheConfiguration drops it last.
class TestHeadless : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Wiping the support directory empties the store and the log, so logSince(0) in
        // storeCommands sees only this run's lines.
        QDir(Paths::applicationSupportDirectory()).removeRecursively();
        const QString library = qEnvironmentVariable("ORVANTA_CORE_LIBRARY");
        QVERIFY(QFile::exists(library));
        QVERIFY(QDir().mkpath(m_resources.filePath("x64")));
        // The core library named by ORVANTA_CORE_LIBRARY is linked as x64/libClashMobile.so under
        // m_resources. Every launched tool gets that directory as ORVANTA_PLUGIN_RESOURCES.
        QVERIFY(QFile::link(library, m_resources.filePath("x64/libClashMobile.so")));
        // This port becomes the configuration's mixed-port, which the proxy tests later connect
        // to.
        m_port = freePort();
        m_file = m_work.filePath("mine.yaml");
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // It asks for the local network: only `run --allow-lan` lets it have it.
        file.write(QStringLiteral("mixed-port: %1\nexternal-controller: 127.0.0.1:9090\n"
                                  "allow-lan: true\n"
                                  "proxies:\n"
                                  "  - {name: A, type: socks5, server: 127.0.0.1, port: 1}\n"
                                  "  - {name: B, type: socks5, server: 127.0.0.1, port: 2}\n"
                                  "proxy-groups:\n"
                                  "  - {name: Proxy, type: select, proxies: [A, B]}\n"
                                  "rules:\n  - MATCH,DIRECT\n")
                       .arg(m_port)
                       .toUtf8());
    }

    void storeCommands() {
        // The node count comes from the file's two proxies, A and B, which gives "2 nodes".
        Run run = cli({"add", m_file, "--name", "Mine"});
        QCOMPARE(run.exitCode, 0);
        // Only the result: the engine's start-up lines went to the log file.
        QCOMPARE(run.out, QString("added Mine (2 nodes)\n"));
        QCOMPARE(run.err, QString());
        QVERIFY(logSince(0).contains("startDelayServer"));

        const QString broken = m_work.filePath("broken.yaml");
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<html>not a configuration</html>");
        file.close();
        // A non-YAML file is refused with the loadConfig error prefix and nothing on standard
        // output.
        run = cli({"add", broken});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith("loadConfig error:"), qPrintable(run.err));
        QCOMPARE(run.out, QString());

        run = cli({"list"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, "* Mine\tfile://" + m_file + "\n");
        QCOMPARE(run.err, QString());

        // A stored file is found by its URL, by the path given to add, and by its name.
        for (const QString &source : {"file://" + m_file, m_file, QString("Mine")})
            QCOMPARE(cli({"use", source}).exitCode, 0);
        run = cli({"use", "nothing"});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QString("no such configuration: nothing\n"));
        // Global is accepted; Tun is refused as a usage error with exit code 2.
        QCOMPARE(cli({"mode", "Global"}).exitCode, 0);
        QCOMPARE(cli({"mode", "Tun"}).exitCode, 2);

        // Choosing a node and showing the status read the local copy: nothing starts the
        // engine or asks its delay service.
        const qint64 logBefore = QFileInfo(logFile()).size();
        run = cli({"select", "Proxy", "B"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QString("Proxy = B\n"));
        run = cli({"select", "Proxy", "Z"});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, QString("no node Z in Proxy\n"));

        run = cli({"status"});
        QCOMPARE(run.exitCode, 0);
        // The status reflects the Global mode and the B choice made above. The proxy is off
        // because nothing runs.
        QCOMPARE(run.out, "config: Mine file://" + m_file +
                              "\nmode: Global\nnode: Proxy = B\nproxy: off\n");
        QCOMPARE(run.err, QString());
        const QByteArray logged = logSince(logBefore);
        // The node choice is stored under a key that ends in the group's name.
        QVERIFY2(logged.contains("STORAGE_KEY_SELECTED_NODE_NAME_Proxy"), logged.constData());
        for (const char *engineWork : {"startDelayServer", "testConfig", "core started"})
            QVERIFY2(!logged.contains(engineWork), logged.constData());

        // --verbose also shows the log lines, on standard error; the results stay alone.
        run = cli({"--verbose", "status"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.startsWith("config: Mine"));
        // With --verbose, standard error carries the timestamped log lines, such as
        // getClashConfigs, while standard output still holds only the status.
        QVERIFY2(run.err.startsWith("[20") && run.err.contains("] getClashConfigs:"), qPrintable(run.err));

        // Without its local copy the configuration's groups are unknown: said, with exit code 1.
        const QString copy = Paths::applicationSupportDirectory() + "/clash/" +
                             QCryptographicHash::hash(("file://" + m_file).toUtf8(),
                                                      QCryptographicHash::Md5)
                                 .toHex() +
                             ".yaml";
        QVERIFY(QFile::rename(copy, copy + ".away"));
        run = cli({"status"});
        QCOMPARE(run.exitCode, 1);
        // Without the copy, status still prints the configuration and the mode but leaves out the
        // node line.
        QCOMPARE(run.out, "config: Mine file://" + m_file + "\nmode: Global\nproxy: off\n");
        QVERIFY2(run.err.startsWith("no local copy of Mine") && run.err.endsWith("refresh it first\n"),
                 qPrintable(run.err));
        run = cli({"select", "Proxy", "A"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.startsWith("no local copy of Mine"), qPrintable(run.err));
        // The copy is restored and the mode set to Rule before the run tests. In Rule mode the
        // file's MATCH,DIRECT rule applies, which the connections test expects.
        QVERIFY(QFile::rename(copy + ".away", copy));
        QCOMPARE(cli({"mode", "Rule"}).exitCode, 0);
    }

    void runProxiesTrafficToALocalOrigin() {
        FakeHttpService origin;
        origin.start();
        // The origin answers every request with the same 200 body.
        origin.handler = [](const RecordedRequest &) {
            return FakeReply{200, "hello through the core", "text/plain"};
        };
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ORVANTA_PLUGIN_RESOURCES", m_resources.path());
        process.setProcessEnvironment(environment);
        // Both streams are merged, so the progress texts ("running Mine", "up ", "stopping") are
        // found whichever stream carries them.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(ORVANTA_CLI), {"run"}, QIODevice::ReadOnly);
        QString output;
        // Polls and accumulates output until the core reports it is running, for up to 20 seconds.
        QVERIFY(waitUntil(
            [&] {
                output += QString::fromUtf8(process.readAll());
                return output.contains("running Mine");
            },
            20000));

        QNetworkAccessManager manager;
        // The request goes to the HTTP proxy on the configuration's mixed-port. The core must
        // forward it to the local origin directly, by the MATCH,DIRECT rule.
        manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", m_port));
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(origin.url("/hi")))));
        QVERIFY(waitUntil([&] { return reply->isFinished(); }, 10000));
        output += QString::fromUtf8(process.readAll());
        QVERIFY2(reply->error() == QNetworkReply::NoError,
                 qPrintable(reply->errorString() + "\n" + output));
        QCOMPARE(reply->readAll(), "hello through the core");
        // Exactly one request reached the origin, the proxied one.
        QCOMPARE(origin.requests.size(), 1);
        QVERIFY(waitUntil(
            [&] {
                output += QString::fromUtf8(process.readAll());
                return output.contains("up ");
            },
            10000));

        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
        output += QString::fromUtf8(process.readAll());
        QVERIFY2(output.contains("stopping"), qPrintable(output));
        QCOMPARE(process.exitCode(), 0);
    }

    // The file sets allow-lan: true. The running core may have it only in the row that passes
    // --allow-lan.
    void runOpensTheLocalNetworkOnlyWhenAsked_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("allowLan");
        QTest::newRow("run") << QStringList{"run"} << false;
        QTest::newRow("run --allow-lan") << QStringList{"run", "--allow-lan"} << true;
    }
    void runOpensTheLocalNetworkOnlyWhenAsked() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, allowLan);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ORVANTA_PLUGIN_RESOURCES", m_resources.path());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(ORVANTA_CLI), arguments, QIODevice::ReadOnly);
        QString output;
        QVERIFY(waitUntil(
            [&] {
                output += QString::fromUtf8(process.readAll());
                return output.contains("running Mine");
            },
            20000));
        // The core asks for the installation's secret, which the tool shares with the app.
        const QUrl configs("http://127.0.0.1:9090/configs");
        HttpClient client;
        // The controller on 9090 refuses a request without a secret. The same request with the
        // app's secret as a Bearer token succeeds.
        QCOMPARE(runTask(client.send("GET", configs)).status, 401);
        HttpOptions options;
        options.headers.insert("Authorization", "Bearer " + CoreSecret::appSecret());
        const HttpResponse answer = runTask(client.send("GET", configs, std::nullopt, options));
        QCOMPARE(answer.status, 200);
        const QJsonObject running = QJsonDocument::fromJson(answer.body).object();
        // The running configuration keeps the file's mixed-port, while allow-lan follows the
        // command line.
        QCOMPARE(running.value("mixed-port").toInt(), m_port);
        QCOMPARE(running.value("allow-lan").toBool(), allowLan);

        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
    }

    void connectionsListsAndClosesTheRunningCoresConnections() {
        // Without a running core both commands say so, with exit code 1.
        for (const QStringList &args : {QStringList{"connections"}, QStringList{"close", "all"}}) {
            const Run run = cli(args);
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.out, QString());
            QVERIFY2(
                run.err.startsWith("no proxy core is running (nothing answers at 127.0.0.1:9090)"),
                qPrintable(run.err));
        }
        // close needs an argument and connections takes none, so both are usage errors.
        QCOMPARE(cli({"close"}).exitCode, 2);
        QCOMPARE(cli({"connections", "now"}).exitCode, 2);

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ORVANTA_PLUGIN_RESOURCES", m_resources.path());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(ORVANTA_CLI), {"run"}, QIODevice::ReadOnly);
        QString output;
        QVERIFY(waitUntil(
            [&] {
                output += QString::fromUtf8(process.readAll());
                return output.contains("running Mine");
            },
            20000));

        QTcpServer origin;
        QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
        const QString address = QStringLiteral("127.0.0.1:%1").arg(origin.serverPort());
        // Opens a TCP socket through the HTTP proxy to the raw origin server and waits until the
        // origin accepts it. It returns null if the connection or the accept does not happen.
        const auto tunnel = [&]() -> std::unique_ptr<QTcpSocket> {
            auto client = std::make_unique<QTcpSocket>();
            client->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", m_port));
            client->connectToHost(QHostAddress::LocalHost, origin.serverPort());
            if (!client->waitForConnected(5000) ||
                !waitUntil([&] { return origin.hasPendingConnections(); }))
                return nullptr;
            // Taking the accepted socket off the pending queue lets the next tunnel wait for its
            // own connection.
            origin.nextPendingConnection()->setParent(&origin);
            return client;
        };
        std::unique_ptr<QTcpSocket> client = tunnel();
        QVERIFY(client);

        // One line per connection under the headings; the id is shown short.
        Run run = cli({"connections"});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        // The heading line plus one line for the single tunnel.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].simplified(), QString("ID HOST NETWORK RULE CHAIN UP DOWN TIME"));
        const QStringList cells = lines[1].simplified().split(' ');
        // The eight headings give ten cells, so UP and DOWN span four cells between them. The last
        // cell is TIME: digits, a colon, two digits.
        QCOMPARE(cells.size(), 10);
        // The id is shown cut to eight characters, and close accepts that short form below.
        QCOMPARE(cells[0].size(), 8);
        QCOMPARE(cells.mid(1, 4), QStringList({address, "tcp", "MATCH", "DIRECT"}));
        QVERIFY2(QRegularExpression("^\\d+:\\d\\d$").match(cells[9]).hasMatch(),
                 qPrintable(cells[9]));

        run = cli({"close", "ffffffff-no-such"});
        QCOMPARE(run.exitCode, 1);
        // An unknown id closes nothing, so the tunnel stays connected.
        QCOMPARE(run.err, QString("no connection ffffffff-no-such\n"));
        QCOMPARE(client->state(), QAbstractSocket::ConnectedState);

        run = cli({"close", cells[0]});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, "closed " + cells[0] + " " + address + "\n");
        QVERIFY(waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));

        std::unique_ptr<QTcpSocket> first = tunnel();
        std::unique_ptr<QTcpSocket> second = tunnel();
        QVERIFY(first && second);
        run = cli({"close", "all"});
        QCOMPARE(run.exitCode, 0);
        // close all reports how many it closed: the two tunnels just opened.
        QCOMPARE(run.out, QString("closed 2 connections\n"));
        QVERIFY(waitUntil([&] {
            return first->state() == QAbstractSocket::UnconnectedState &&
                   second->state() == QAbstractSocket::UnconnectedState;
        }));
        // Only the heading line remains.
        QCOMPARE(cli({"connections"}).out.count('\n'), 1);

        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
    }

    void runRefusesAnUnknownOption() {
        const Run run = cli({"run", "--allow-everything"});
        // An unknown option to run is a usage error, and the error names the option.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("--allow-everything"), qPrintable(run.err));
    }

    void removeForgetsTheConfiguration() {
        // Runs last because the earlier tests rely on Mine being stored.
        QCOMPARE(cli({"remove", "Mine"}).exitCode, 0);
        QVERIFY(!cli({"list"}).out.contains("Mine"));
    }

private:
    // Runs the tool with the shared resources directory and keeps standard output and standard
    // error apart, unlike the run tests. It waits up to 60 seconds.
    Run cli(const QStringList &args) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ORVANTA_PLUGIN_RESOURCES", m_resources.path());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(ORVANTA_CLI), args);
        if (!process.waitForFinished(60000))
            return {-1, {}, {}};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Holds the x64 link to the core library; it is passed as ORVANTA_PLUGIN_RESOURCES.
    QTemporaryDir m_resources;
    // Holds mine.yaml and broken.yaml.
    QTemporaryDir m_work;
    QString m_file;
    // The configuration's mixed-port, chosen once in initTestCase.
    quint16 m_port = 0;
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
