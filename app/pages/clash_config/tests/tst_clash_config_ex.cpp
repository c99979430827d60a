// The compatibility flag in the extension text, the load that sends "User-Agent: Clash", and
// the refresh helper with an engine that does or does not run the refreshed configuration.

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "engine/ffi_clash_helper.h"
#include "pages/clash_config/clash_config_ex.h"
#include "pages/clash_config/clash_config_helper.h"
#include "platform/binary_messenger.h"
#include "platform/method_channel.h"
#include "platform/preferences_store.h"
#include "utils/tests/test_support.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Every request to the origin answers with this document after init, so each new subscription
// loads: one socks5 node, one select group holding it and a single MATCH rule.
const QByteArray kDocument = "proxies:\n"
                             "  - {name: A, type: socks5, server: 127.0.0.1, port: 1080}\n"
                             "proxy-groups:\n"
                             "  - {name: Proxy, type: select, proxies: [A]}\n"
                             "rules:\n  - MATCH,Proxy\n";
}

// Unlike the screen tests, this class builds its own PreferencesStore and ProxyStorage inside a
// temporary home and hands that storage to the engine, so the process-wide store is not involved.
class TestClashConfigEx : public QObject {
    Q_OBJECT

private slots:
    // Runs once. The storage is built from the preferences and the engine from the storage, so
    // they are created in that order. The plugin side of the channel answers every method call
    // with success(0), so engine calls over the messenger complete.
    void initTestCase() {
        qputenv("ORVANTA_PLUGIN_RESOURCES", m_emptyResources.path().toUtf8());
        m_origin.start();
        m_check.start();
        m_plugin = std::make_unique<MethodChannel>("vandlet", &m_messenger, ChannelSide::Plugin);
        m_plugin->setMethodCallHandler(
            [](const MethodCall &, MethodResult result) { result.success(0); });
        m_preferences = std::make_unique<PreferencesStore>(m_home.filePath("preferences.json"));
        m_storage = std::make_unique<ProxyStorage>(*m_preferences);
        m_engine = std::make_unique<ClashEngine>(m_storage.get(), &m_messenger,
                                                 FFIClashHelper::getInstance());
        ClashEngine::setInstance(m_engine.get());
    }
    // Runs before every test. Clearing the recorded requests lets userAgentFollowsTheFlag count
    // from zero. Restoring the handler undoes the 500 that failedRefreshIsFalse installs.
    void init() {
        FFIClashHelper::setListenAddress(m_check.address());
        m_origin.requests.clear();
        m_origin.handler = [](const RecordedRequest &) {
            return FakeReply{200, kDocument, "text/plain"};
        };
    }

    // The flag reads as on only for the number 1 or the text "1". The values true, 2, "yes", text
    // that is not JSON, a non-object and a missing key all read as off.
    void readsTheFlag_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("on");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no JSON") << "clashCompatible=1" << false;
        QTest::newRow("not an object") << "[1]" << false;
        QTest::newRow("missing key") << "{\"other\":1}" << false;
        QTest::newRow("number 1") << "{\"clashCompatible\":1}" << true;
        QTest::newRow("text 1") << "{\"clashCompatible\":\"1\"}" << true;
        QTest::newRow("number 0") << "{\"clashCompatible\":0}" << false;
        QTest::newRow("number 2") << "{\"clashCompatible\":2}" << false;
        QTest::newRow("boolean true") << "{\"clashCompatible\":true}" << false;
        QTest::newRow("text yes") << "{\"clashCompatible\":\"yes\"}" << false;
    }
    void readsTheFlag() {
        QFETCH(QString, extension);
        QFETCH(bool, on);
        ClashConfig config("http://example.test/a", extension);
        QCOMPARE(ClashConfigEx::clashCompatible(config), on);
    }

    // Writing keeps the other keys of the object. Text that does not parse, such as "{oops", is
    // replaced by an object that holds only the flag.
    void writesTheFlag_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("value");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("empty on") << "" << true << QByteArray("{\"clashCompatible\":1}");
        QTest::newRow("broken off") << "{oops" << false << QByteArray("{\"clashCompatible\":0}");
        QTest::newRow("other keys kept")
            << "{\"a\":\"x\",\"clashCompatible\":1,\"n\":[1,2]}" << false
            << QByteArray("{\"a\":\"x\",\"clashCompatible\":0,\"n\":[1,2]}");
    }
    void writesTheFlag() {
        QFETCH(QString, before);
        QFETCH(bool, value);
        QFETCH(QByteArray, after);
        ClashConfig config("http://example.test/a", before);
        ClashConfigEx::setClashCompatible(config, value);
        // Parsed documents are compared rather than bytes, so key order and spacing in the written
        // text do not matter.
        QCOMPARE(QJsonDocument::fromJson(config.extension.toUtf8()),
                 QJsonDocument::fromJson(after));
        // Reading back what was just written must give the value that was set.
        QCOMPARE(ClashConfigEx::clashCompatible(config), value);
    }

    void userAgentFollowsTheFlag_data() {
        QTest::addColumn<bool>("on");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    // Each row uses a new subscription path. The origin therefore sees exactly one request, and
    // its user-agent header equals "Clash" only in the "on" row.
    void userAgentFollowsTheFlag() {
        QFETCH(bool, on);
        auto config = newSubscription();
        ClashConfigEx::setClashCompatible(*config, on);
        QCOMPARE(runTask(ClashConfigEx::loadConfigEx(config)), std::nullopt);
        QCOMPARE(m_origin.requests.size(), 1);
        QCOMPARE(m_origin.requests.first().headers.value("user-agent") == "Clash", on);
    }

    // Refreshing a configuration other than the running one still returns true and leaves the
    // engine's currentConfig pointing at the object that was already running.
    void refreshOfAConfigTheEngineDoesNotRun() {
        auto running = newSubscription();
        QCOMPARE(runTask(running->loadConfig()), std::nullopt);
        runTask(m_engine->switchConfig(running));
        auto other = newSubscription();
        QCOMPARE(runTask(other->loadConfig()), std::nullopt);
        QVERIFY(runTask(ClashConfigHelper::getInstance()->doRefConfig(other)));
        QCOMPARE(m_engine->currentConfig, running);
    }

    // A refresh of the running configuration makes the engine run a different object with the same
    // sourcePath, and the mode switched to "Global" beforehand survives the refresh.
    void refreshOfTheRunningConfigKeepsTheMode() {
        auto running = newSubscription();
        QCOMPARE(runTask(running->loadConfig()), std::nullopt);
        runTask(m_engine->switchConfig(running));
        runTask(m_engine->switchMode("Global"));
        QVERIFY(runTask(ClashConfigHelper::getInstance()->doRefConfig(running)));
        QVERIFY(m_engine->currentConfig != running);
        QCOMPARE(m_engine->currentConfig->sourcePath, running->sourcePath);
        QCOMPARE(runTask(m_engine->getMode()), "Global");
    }

    // The subscription is never loaded first, and the origin answers 500, so doRefConfig returns
    // false.
    void failedRefreshIsFalse() {
        auto config = newSubscription();
        m_origin.handler = [](const RecordedRequest &) { return FakeReply{500, "down"}; };
        QVERIFY(!runTask(ClashConfigHelper::getInstance()->doRefConfig(config)));
    }

private:
    // The pre-increment gives paths /s/1, /s/2 and so on, so no two subscriptions across the tests
    // share a URL.
    ClashConfigPtr newSubscription() {
        return ClashConfig::create(m_origin.url(QStringLiteral("/s/%1").arg(++m_count)));
    }

    QTemporaryDir m_emptyResources;
    QTemporaryDir m_home;
    FakeHttpService m_origin;
    FakeHttpService m_check;
    int m_count = 0;
    // Members are destroyed in reverse order of declaration, so the engine goes before the storage
    // it was given, and the storage before the preferences.
    BinaryMessenger m_messenger;
    std::unique_ptr<MethodChannel> m_plugin;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<ProxyStorage> m_storage;
    std::unique_ptr<ClashEngine> m_engine;
};

// The tests draw no widgets, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(TestClashConfigEx)
#include "tst_clash_config_ex.moc"
