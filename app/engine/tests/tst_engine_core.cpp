// The engine with the real core, started exactly as the app starts it: from a staged resource
// folder, through getInstance, with the plug-in end of "vandlet" played by the test.

#include "clash/clash_config.h"
#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "engine/ffi_clash_helper.h"
#include "platform/binary_messenger.h"
#include "platform/method_channel.h"
#include "platform/paths.h"
#include "utils/tests/test_support.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {
quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QJsonObject getJson(const QString &url) {
    HttpClient client;
    const HttpResponse response = runTask(client.send("GET", QUrl(url)));
    return QJsonDocument::fromJson(response.body).object();
}
} // namespace

class TestEngineCore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Every run is a first start: no working directory, no stored preferences.
        QDir(Paths::applicationSupportDirectory()).removeRecursively();
        const QString library = qEnvironmentVariable("ORVANTA_CORE_LIBRARY");
        QVERIFY2(QFile::exists(library), "ORVANTA_CORE_LIBRARY must name libClashMobile");
        QVERIFY(QDir().mkpath(m_resources.filePath("x64")));
        QVERIFY(QFile::link(library, m_resources.filePath("x64/libClashMobile.so")));
        qputenv("ORVANTA_PLUGIN_RESOURCES", m_resources.path().toUtf8());
        m_plugin = std::make_unique<MethodChannel>("vandlet", BinaryMessenger::instance(),
                                                   ChannelSide::Plugin);
        m_plugin->setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
            if (call.method == "proxyStatus")
                result.success(m_status);
            else
                result.success();
        });
    }

    void firstStartWritesTheInitialFileAndStartsBothServices() {
        const QString dir = runTask(ClashEngine::getClashDir());
        const QString initial =
            dir + "/" +
            QCryptographicHash::hash("assets://clash_init.yaml", QCryptographicHash::Md5).toHex() +
            ".yaml";
        QVERIFY(!QFile::exists(initial));
        ClashEngine *engine = ClashEngine::getInstance();
        QVERIFY(waitUntil([&] { return engine->isInitialized; }, 10000));
        QFile file(initial);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), ClashEngine::kInitialConfigText.toUtf8());
        QVERIFY(FFIClashHelper::getInstance()->bindings);
        QVERIFY(engine->isDelayServerStarted);
        // Both answer: the delay service on its fixed address, the core's controller.
        HttpClient client;
        QVERIFY(runTask(client.send("GET", QUrl("http://127.0.0.1:6540/"))).replied);
        QVERIFY(runTask(engine->isProxyServerStarted()));
        QCOMPARE(getJson("http://127.0.0.1:9090/configs").value("mixed-port").toInt(), 7890);
    }

    void switchWhileOnReachesTheController() {
        ClashEngine *engine = ClashEngine::getInstance();
        m_port = freePort();
        const QString path = m_documents.filePath("mine.yaml");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("mixed-port: %1\nexternal-controller: 127.0.0.1:9090\n"
                                  "proxies:\n"
                                  "  - {name: A, type: socks5, server: 127.0.0.1, port: 1}\n"
                                  "  - {name: B, type: socks5, server: 127.0.0.1, port: 2}\n"
                                  "proxy-providers:\n"
                                  "  sub:\n"
                                  "    type: inline\n"
                                  "    payload: [{name: P1, type: socks5, server: 127.0.0.1, port: 3}]\n"
                                  "proxy-groups:\n"
                                  "  - {name: Proxy, type: select, proxies: [A, B]}\n"
                                  "  - {name: Video, type: select, proxies: [A, B], use: [sub]}\n"
                                  "rules:\n  - DOMAIN,video.test,Video\n  - MATCH,Proxy\n")
                       .arg(m_port)
                       .toUtf8());
        file.close();
        auto config = ClashConfig::fromFile(path);
        QCOMPARE(runTask(config->loadConfig()), std::nullopt); // checked by the real service
        runTask(
            ProxyStorage::getInstance()->saveSelectedNodeName(config->sourcePath, "B", "Proxy"));
        // A choice in a group the rules name, among the nodes its provider brings.
        runTask(
            ProxyStorage::getInstance()->saveSelectedNodeName(config->sourcePath, "P1", "Video"));
        runTask(ProxyStorage::getInstance()->saveMode("Global"));
        m_status = 1;
        runTask(engine->switchConfig(config));
        QVERIFY(waitUntil([&] {
            return getJson("http://127.0.0.1:9090/configs").value("mixed-port").toInt() == m_port;
        }));
        QVERIFY(waitUntil([&] {
            return getJson("http://127.0.0.1:9090/configs").value("mode").toString() == "global";
        }));
        runTask(ProxyStorage::getInstance()->saveMode("Rule"));
        runTask(engine->applyChanges());
        const auto now = [](const QString &group) {
            return getJson("http://127.0.0.1:9090/proxies")
                .value("proxies")
                .toObject()
                .value(group)
                .toObject()
                .value("now")
                .toString();
        };
        QVERIFY(waitUntil([&] { return now("Proxy") == "B"; }));
        QVERIFY(waitUntil([&] { return now("Video") == "P1"; }));
    }

    // The core's controller stays where the core started it (127.0.0.1:9090 here), whatever
    // "external-controller" a later configuration names: every request, and the traffic feed
    // after this, must still reach it. The last row leaves a configuration naming another port.
    void controllerStaysWhereTheCoreStarted_data() {
        QTest::addColumn<QString>("controller");
        QTest::addColumn<QString>("node");
        QTest::newRow("same address") << "127.0.0.1:9090"
                                      << "A";
        QTest::newRow("no host") << ":9090"
                                 << "B";
        QTest::newRow("every interface") << "0.0.0.0:9090"
                                         << "A";
        QTest::newRow("another port") << "127.0.0.1:19090"
                                      << "B";
    }
    void controllerStaysWhereTheCoreStarted() {
        QFETCH(QString, controller);
        QFETCH(QString, node);
        ClashEngine *engine = ClashEngine::getInstance();
        const int port = freePort();
        const QString path = m_documents.filePath(QStringLiteral("controller-%1.yaml").arg(port));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("mixed-port: %1\nexternal-controller: \"%2\"\n"
                                  "proxies:\n"
                                  "  - {name: A, type: socks5, server: 127.0.0.1, port: 1}\n"
                                  "  - {name: B, type: socks5, server: 127.0.0.1, port: 2}\n"
                                  "proxy-groups:\n"
                                  "  - {name: Proxy, type: select, proxies: [A, B]}\n"
                                  "rules:\n  - MATCH,Proxy\n")
                       .arg(port)
                       .arg(controller)
                       .toUtf8());
        file.close();
        auto config = ClashConfig::fromFile(path);
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        QCOMPARE(config->externalController, controller);
        runTask(ProxyStorage::getInstance()->saveMode("Rule"));
        runTask(ProxyStorage::getInstance()->saveSelectedNodeName(config->sourcePath, node,
                                                                  "Proxy"));
        m_status = 1;
        runTask(engine->switchConfig(config));
        QVERIFY(waitUntil([&] {
            return getJson("http://127.0.0.1:9090/configs").value("mixed-port").toInt() == port;
        }));
        QVERIFY(waitUntil([&] {
            return getJson("http://127.0.0.1:9090/proxies")
                       .value("proxies")
                       .toObject()
                       .value("Proxy")
                       .toObject()
                       .value("now")
                       .toString() == node;
        }));
        QCOMPARE(runTask(m_plugin->invokeMethod("controllerPort")).toString(), "9090");
    }

    void trafficArrivesAfterProxySync() {
        ClashEngine *engine = ClashEngine::getInstance();
        m_status = 1;
        QSignalSpy traffic(engine, &ClashEngine::trafficStream);
        QSignalSpy status(engine, &ClashEngine::proxyStatusStream);
        runTask(m_plugin->invokeMethod("proxySync", 1));
        QVERIFY(waitUntil([&] { return status.count() > 0; }));
        QCOMPARE(status.first().first().toInt(), 1);
        QVERIFY(waitUntil([&] { return traffic.count() >= 2; }, 8000));
        m_status = 0;
        runTask(m_plugin->invokeMethod("proxySync", 0));
        QVERIFY(waitUntil([&] { return !engine->trafficSocket; }));
    }

    void latencyOfAnUnreachableNodeIsAnAnswer() {
        // The node points at a closed port: the service answers without a delay.
        const auto result = runTask(ClashEngine::getInstance()->testProxy("A"), 20000);
        QVERIFY(result.contains("A"));
    }

private:
    QTemporaryDir m_resources;
    QTemporaryDir m_documents;
    std::unique_ptr<MethodChannel> m_plugin;
    int m_status = 0;
    int m_port = 0;
};

QTEST_GUILESS_MAIN(TestEngineCore)
#include "tst_engine_core.moc"
