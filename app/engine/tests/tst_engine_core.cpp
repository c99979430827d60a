// The engine with the real core, started exactly as the app starts it: from a staged resource
// folder, through getInstance, with the plug-in end of "vandlet" played by the test.

#include "clash/clash_config.h"
#include "clash/proxy_storage.h"
#include "clash/working_copy.h"
#include "engine/clash_engine.h"
#include "engine/core_secret.h"
#include "engine/ffi_clash_helper.h"
#include "engine/lan_access.h"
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

/// A request to the core or the delay service as another program of this machine would send
/// it: with `secret`, or with none when it is empty.
HttpResponse sendAs(const QString &secret, const QByteArray &verb, const QString &url,
                    std::optional<QJsonObject> body = std::nullopt) {
    HttpClient client;
    HttpOptions options;
    if (!secret.isEmpty())
        options.headers.insert("Authorization", "Bearer " + secret);
    return runTask(client.send(verb, QUrl(url), body, options));
}

/// GET as the app: with the secret the core runs under (the app's unless a test says).
QJsonObject getJson(const QString &url, const QString &secret = CoreSecret::appSecret()) {
    return QJsonDocument::fromJson(sendAs(secret, "GET", url).body).object();
}

QByteArray readWholeFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
        // The initial text, with the installation's secret the core asks for.
        const QString secret = CoreSecret::appSecret();
        QVERIFY(CoreSecret::isWellFormed(secret));
        QCOMPARE(readWholeFile(initial),
                 WorkingCopy::withSecret(ClashEngine::kInitialConfigText.toUtf8(), secret));
        QVERIFY(readWholeFile(initial).endsWith("secret: \"" + secret.toUtf8() + "\"\n"));
        QVERIFY(FFIClashHelper::getInstance()->bindings);
        QVERIFY(engine->isDelayServerStarted);
        // Both answer: the delay service on its fixed address, the core's controller.
        QVERIFY(runTask(engine->isProxyServerStarted()));
        QCOMPARE(getJson("http://127.0.0.1:9090/configs").value("mixed-port").toInt(), 7890);
        QCOMPARE(sendAs(secret, "GET", "http://127.0.0.1:6540/").status, 200);
    }

    // Any other program or user of this machine could drive the core and the delay service on
    // loopback: both refuse a request without the secret, however it is asked.
    void strangersAreRefused_data() {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("url");
        QTest::newRow("controller, none") << "" << QByteArray("GET") << "http://127.0.0.1:9090/configs";
        QTest::newRow("controller, a guess")
            << "guess" << QByteArray("PATCH") << "http://127.0.0.1:9090/configs";
        QTest::newRow("delay service, none") << "" << QByteArray("GET") << "http://127.0.0.1:6540/";
        QTest::newRow("delay service test, none")
            << "" << QByteArray("GET") << "http://127.0.0.1:6540/delay?name=DIRECT&timeout=1s";
        QTest::newRow("delay service reload, a guess")
            << "guess" << QByteArray("PUT") << "http://127.0.0.1:6540/reload-config";
    }
    void strangersAreRefused() {
        QFETCH(QString, secret);
        QFETCH(QByteArray, verb);
        QFETCH(QString, url);
        QCOMPARE(sendAs(secret, verb, url, QJsonObject{{"mode", "global"}}).status, 401);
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

    // A document's own secret is the one the core and the delay service ask for once they run
    // it; the app's requests follow. A document without one gets the app's in its working copy.
    void theDocumentsOwnSecretOrTheApps_data() {
        QTest::addColumn<QString>("ownSecret");
        QTest::newRow("own secret") << "the-documents-own";
        QTest::newRow("none") << "";
        QTest::newRow("an empty one") << "''";
    }
    void theDocumentsOwnSecretOrTheApps() {
        QFETCH(QString, ownSecret);
        ClashEngine *engine = ClashEngine::getInstance();
        const int port = freePort();
        const QString path = m_documents.filePath(QStringLiteral("secret-%1.yaml").arg(port));
        const QByteArray text = (QStringLiteral("mixed-port: %1\n").arg(port) +
                                 (ownSecret.isEmpty() ? QString() : "secret: " + ownSecret + "\n") +
                                 "proxies:\n  - {name: A, type: socks5, server: 127.0.0.1, port: 1}\n"
                                 "proxy-groups:\n  - {name: Proxy, type: select, proxies: [A]}\n"
                                 "rules:\n  - MATCH,Proxy\n")
                                    .toUtf8();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        auto config = ClashConfig::fromFile(path);
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        const bool own = ownSecret != u"''" && !ownSecret.isEmpty();
        const QString expected = own ? ownSecret : CoreSecret::appSecret();
        const QByteArray copy = readWholeFile(runTask(config->getLocalPath()));
        QCOMPARE(copy == text, own); // the user's file itself is never touched
        QCOMPARE(readWholeFile(path), text);
        QCOMPARE(ControllerClient::secretFor(*config), expected);

        runTask(ProxyStorage::getInstance()->saveMode("Global"));
        m_status = 1;
        runTask(engine->switchConfig(config));
        QVERIFY(waitUntil([&] {
            return getJson("http://127.0.0.1:9090/configs", expected).value("mixed-port").toInt() ==
                   port;
        }));
        QCOMPARE(sendAs({}, "GET", "http://127.0.0.1:9090/configs").status, 401);
        if (own)
            QCOMPARE(sendAs(CoreSecret::appSecret(), "GET", "http://127.0.0.1:9090/configs").status,
                     401);
        // The app's own requests get through: the mode, the delay service's test and check.
        runTask(ProxyStorage::getInstance()->saveMode("Rule"));
        runTask(engine->applyChanges());
        QVERIFY(waitUntil([&] {
            return getJson("http://127.0.0.1:9090/configs", expected).value("mode").toString() ==
                   "rule";
        }));
        QCOMPARE(sendAs(expected, "GET", "http://127.0.0.1:6540/").status, 200);
        QCOMPARE(sendAs({}, "GET", "http://127.0.0.1:6540/").status, 401);
        QVERIFY(runTask(ClashEngine::getInstance()->testProxy("A"), 20000).contains("A"));
        QVERIFY(runTask(config->testConfig()).success);
        // Loading the kept copy again leaves it as it is.
        auto again = ClashConfig::fromFile(path);
        QCOMPARE(runTask(again->loadConfig()), std::nullopt);
        QCOMPARE(readWholeFile(runTask(again->getLocalPath())), copy);
    }

    // A subscription may set allow-lan on its own: the proxy stays on loopback until the user
    // agreed, then listens where the document says, and closes again when the user withdraws.
    void theLocalNetworkOnlyWithConsent() {
        ClashEngine *engine = ClashEngine::getInstance();
        const int port = freePort();
        const QString path = m_documents.filePath(QStringLiteral("lan-%1.yaml").arg(port));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("mixed-port: %1\nallow-lan: true\nbind-address: '*'\n"
                                  "proxies:\n  - {name: A, type: socks5, server: 127.0.0.1, port: 1}\n"
                                  "proxy-groups:\n  - {name: Proxy, type: select, proxies: [A]}\n"
                                  "rules:\n  - MATCH,Proxy\n")
                       .arg(port)
                       .toUtf8());
        file.close();
        auto config = ClashConfig::fromFile(path);
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        QVERIFY(!LanAccess::allowed()); // off until the user turns it on
        const auto configs = [] { return getJson("http://127.0.0.1:9090/configs"); };
        m_status = 1;
        runTask(engine->switchConfig(config));
        QVERIFY(waitUntil([&] { return configs().value("mixed-port").toInt() == port; }));
        runTask(engine->applyChanges());
        QCOMPARE(configs().value("allow-lan").toBool(), false);
        const QString log = QString::fromUtf8(readWholeFile(runTask(ClashEngine::getLogFilePath())));
        QVERIFY2(log.contains("allow-lan is set by the configuration but devices on the local "
                              "network were not allowed: listening on 127.0.0.1 only"),
                 qPrintable(log.right(2000)));

        runTask(engine->setLanAllowed(true));
        QVERIFY(LanAccess::allowed());
        QVERIFY(waitUntil([&] { return configs().value("allow-lan").toBool(); }));
        QCOMPARE(configs().value("bind-address").toString(), "*");
        QCOMPARE(configs().value("mixed-port").toInt(), port);
        // Applying again keeps it open and the port where it is.
        runTask(engine->applyChanges());
        QCOMPARE(configs().value("allow-lan").toBool(), true);

        // Withdrawn: closed at once, even with the system proxy off.
        m_status = 0;
        runTask(engine->setLanAllowed(false));
        QCOMPARE(configs().value("allow-lan").toBool(), false);
        m_status = 1;
        runTask(engine->applyChanges());
        QCOMPARE(configs().value("allow-lan").toBool(), false);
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
