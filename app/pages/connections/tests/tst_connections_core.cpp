// The connections page's logic against the real core, started as the app starts it: a tunnel
// through the core's mixed port shows up as a row with its rule and chain, and closing it from
// the page ends the tunnel and takes the row away; "close all" ends every one.

#include "clash/clash_config.h"
#include "clash/working_copy.h"
#include "engine/clash_engine.h"
#include "engine/core_secret.h"
#include "pages/connections/connections_controller.h"
#include "platform/binary_messenger.h"
#include "platform/method_channel.h"
#include "platform/paths.h"
#include "shell/localisation/s.h"
#include "utils/tests/test_support.h"

#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Binds an ephemeral loopback port, reads its number and closes the server when it goes out of
// scope, so the core can bind the port. If listen fails, serverPort() returns 0.
quint16 freeCorePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

/// The row of the connection to `address`, -1 while there is none.
int rowTo(ConnectionListModel &model, const QString &address) {
    // Scans the model's current rows in order and compares each entry's address exactly. The first
    // match wins, so with two connections to one address the lower row is returned.
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.entry(row).address == address)
            return row;
    return -1;
}
} // namespace

// Runs against the real core. initTestCase prepares the core, the proxy port and the origin server
// once, and both slots share them. Each slot builds its own controller and stops it at its end.
class TestConnectionsCore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Removing the application support directory first means the core starts with nothing left
        // from an earlier run.
        QDir(Paths::applicationSupportDirectory()).removeRecursively();
        S::load(QLocale(QStringLiteral("zh_CN")));
        // The library named by the variable is symlinked as x64/libClashMobile.so under a
        // temporary directory, and ORVANTA_PLUGIN_RESOURCES points there. The test stops here if
        // the variable names no existing file.
        const QString library = qEnvironmentVariable("ORVANTA_CORE_LIBRARY");
        QVERIFY2(QFile::exists(library), "ORVANTA_CORE_LIBRARY must name libClashMobile");
        QVERIFY(QDir().mkpath(m_resources.filePath("x64")));
        QVERIFY(QFile::link(library, m_resources.filePath("x64/libClashMobile.so")));
        qputenv("ORVANTA_PLUGIN_RESOURCES", m_resources.path().toUtf8());
        // A plugin-side channel named "vandlet" answers every call with success(0), whatever the
        // method.
        m_plugin = std::make_unique<MethodChannel>("vandlet", BinaryMessenger::instance(),
                                                   ChannelSide::Plugin);
        m_plugin->setMethodCallHandler(
            [](const MethodCall &, MethodResult result) { result.success(0); });

        // The core starts on the initial configuration; written beforehand, it is this one:
        // loopback goes through a select group, so a row has a rule and a chain of two.
        m_proxyPort = freeCorePort();
        const QString dir = runTask(ClashEngine::getClashDir());
        QVERIFY(QDir().mkpath(dir));
        QFile initial(
            dir + "/" +
            QCryptographicHash::hash("assets://clash_init.yaml", QCryptographicHash::Md5).toHex() +
            ".yaml");
        QVERIFY(initial.open(QIODevice::WriteOnly));
        initial.write(WorkingCopy::withSecret(QStringLiteral("mixed-port: %1\n"
                                                             "external-controller: 127.0.0.1:9090\n"
                                                             "proxy-groups:\n"
                                                             "  - {name: Out, type: select, "
                                                             "proxies: [DIRECT]}\n"
                                                             "rules:\n"
                                                             "  - IP-CIDR,127.0.0.0/8,Out\n"
                                                             "  - MATCH,DIRECT\n")
                                                  .arg(m_proxyPort)
                                                  .toUtf8(),
                                              CoreSecret::appSecret()));
        // The file is closed, and so written out, before ClashEngine::getInstance() is first
        // called below.
        initial.close();
        ClashEngine *engine = ClashEngine::getInstance();
        // The test waits up to 15 seconds for initialization and then requires a started proxy
        // server before any slot opens a tunnel.
        QVERIFY(waitUntil([&] { return engine->isInitialized; }, 15000));
        QVERIFY(runTask(engine->isProxyServerStarted()));
        // The origin keeps listening for the whole run. Every tunnel reaches it on this one
        // ephemeral port.
        QVERIFY(m_origin.listen(QHostAddress::LocalHost, 0));
    }

    void aLiveConnectionIsListedAndClosed() {
        ConnectionsController controller;
        controller.start();
        // The tunnel is opened only once coreRunning() is true.
        QVERIFY(waitUntil([&] { return controller.coreRunning(); }));
        ConnectionListModel &rows = *controller.connections();

        std::unique_ptr<QTcpSocket> client = openTunnel();
        QVERIFY(client);
        const QString address = QStringLiteral("127.0.0.1:%1").arg(m_origin.serverPort());
        QVERIFY(waitUntil([&] { return rowTo(rows, address) >= 0; }));
        // The totals follow what went through.
        QVERIFY(waitUntil([&] {
            const int row = rowTo(rows, address);
            // 5 and 2 are the byte counts of "hello" and "hi" written in openTunnel. The lookup is
            // repeated inside the wait because rows may move while the feed updates.
            return row >= 0 && rows.entry(row).upload == 5 && rows.entry(row).download == 2;
        }));
        const ConnectionEntry entry = rows.entry(rowTo(rows, address));
        QCOMPARE(entry.network, QString("tcp"));
        // The expected rule text is the config's IP-CIDR rule with its payload in parentheses.
        QCOMPARE(entry.rule, QString("IP-CIDR(127.0.0.0/8)"));
        QCOMPARE(entry.chain, QString("Out \u2192 DIRECT"));
        // The start time must only fall within a minute of now.
        QVERIFY(qAbs(entry.startMs - QDateTime::currentMSecsSinceEpoch()) < 60'000);
        QVERIFY(controller.notice().isEmpty());

        // After the close, the test waits for the client socket itself to disconnect, which shows
        // that the tunnel ended and not just that the row went away. Only then does it wait for
        // the row and the empty notice.
        QVERIFY(runTask(controller.closeTask(entry.id)));
        QVERIFY(waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
        QVERIFY(waitUntil([&] { return rowTo(rows, address) < 0; }));
        QVERIFY(waitUntil([&] { return controller.notice() == S::current().connectionsEmpty(); }));
        controller.stop();
    }

    void closeAllEndsEveryConnection() {
        ConnectionsController controller;
        controller.start();
        std::unique_ptr<QTcpSocket> first = openTunnel();
        std::unique_ptr<QTcpSocket> second = openTunnel();
        QVERIFY(first && second);
        // The exact count of 2 also needs the previous slot's tunnel to be gone, which that slot
        // waited for.
        QVERIFY(waitUntil([&] { return controller.connections()->rowCount() == 2; }));
        QVERIFY(runTask(controller.closeAllTask()));
        QVERIFY(waitUntil([&] {
            return first->state() == QAbstractSocket::UnconnectedState &&
                   second->state() == QAbstractSocket::UnconnectedState;
        }));
        QVERIFY(waitUntil([&] { return controller.connections()->rowCount() == 0; }));
        controller.stop();
    }

private:
    /// A CONNECT tunnel through the core's mixed port to the origin, which answers once.
    std::unique_ptr<QTcpSocket> openTunnel() {
        // A QTcpSocket with an HttpProxy reaches the origin through a CONNECT to the core.
        // waitForConnected blocks for up to 5 seconds until the tunnel is up.
        auto client = std::make_unique<QTcpSocket>();
        client->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", m_proxyPort));
        client->connectToHost(QHostAddress::LocalHost, m_origin.serverPort());
        if (!client->waitForConnected(5000)) {
            qWarning() << "no tunnel through the core:" << client->errorString();
            return nullptr;
        }
        client->write("hello");
        // A pending connection shows the core opened its side toward the origin. A nullptr return
        // makes the caller's QVERIFY fail.
        if (!waitUntil([&] { return m_origin.hasPendingConnections(); }))
            return nullptr;
        QTcpSocket *accepted = m_origin.nextPendingConnection();
        // Parenting the accepted socket to m_origin keeps the origin end open after this function
        // returns, until the page closes the tunnel.
        accepted->setParent(&m_origin);
        accepted->write("hi");
        // Both ends live on this thread: the event loop carries the bytes.
        if (!waitUntil([&] { return client->bytesAvailable() >= 2; }))
            return nullptr;
        // Reading "hi" empties the client's buffer.
        client->readAll();
        return client;
    }

    QTemporaryDir m_resources;
    std::unique_ptr<MethodChannel> m_plugin;
    quint16 m_proxyPort = 0;
    QTcpServer m_origin;
};

QTEST_MAIN(TestConnectionsCore)
#include "tst_connections_core.moc"
