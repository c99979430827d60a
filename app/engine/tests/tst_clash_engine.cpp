// Engine control against an in-test controller/delay service and an in-test plug-in end of the
// "vandlet" channel: what reaches the core for each proxy status and mode, node selection,
// the plug-in's calls, the watchdog, and the traffic socket.

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "engine/ffi_clash_helper.h"
#include "engine/traffic_info.h"
#include "platform/binary_messenger.h"
#include "platform/method_channel.h"
#include "platform/preferences_store.h"
#include "utils/tests/test_support.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

namespace {
/// `port` empty: the document names no port.
QByteArray document(const QString &controller, bool secret, bool groups = true,
                    const QString &port = QStringLiteral("7891")) {
    // The controller line is always written. Every other key depends on the arguments, so each
    // case picks the document it needs.
    QString text = QStringLiteral("external-controller: ") + controller + "\n";
    // An empty `port` leaves out the `mixed-port` line. The port cases use this to build a
    // configuration that names no port.
    if (!port.isEmpty())
        text += QStringLiteral("mixed-port: ") + port + "\n";
    // The fixed secret written here is the one the header checks later expect, as "Bearer s3cret".
    if (secret)
        text += "secret: s3cret\n";
    // Proxies A and B are always present, so a document without groups still has nodes for the
    // global mode and the port cases.
    text += "proxies:\n"
            "  - {name: A, type: socks5, server: 127.0.0.1, port: 1080}\n"
            "  - {name: B, type: socks5, server: 127.0.0.1, port: 1081}\n";
    // Proxy lists the group Auto first and Auto lists B first. The default-member cases rely on
    // that order. Fast is a url-test group, so its stored choice is never sent to the core.
    if (groups)
        text += "proxy-groups:\n"
                "  - {name: Proxy, type: select, proxies: [Auto, A, B]}\n"
                "  - {name: Auto, type: select, proxies: [B, A]}\n"
                "  - {name: Fast, type: url-test, proxies: [A]}\n"
                "rules:\n"
                "  - MATCH,Proxy\n";
    // The same bytes are parsed into the configuration and written to its local file by
    // `makeConfig`.
    return text.toUtf8();
}
} // namespace

// Test cases for the engine. Each case talks to the engine in two ways: through `m_service`, which
// records every HTTP request and answers through its replaceable `handler`, and through the
// plug-in end of the shared messenger, which records every call in `m_pluginCalls`.
class TestClashEngine : public QObject {
    Q_OBJECT

private slots:
    // Runs once for the whole suite. The plug-in resource variable is pointed at an empty
    // directory before any engine is built in `init`.
    void initTestCase() {
        qputenv("ORVANTA_PLUGIN_RESOURCES", m_emptyResources.path().toUtf8());
        m_service.start();
        // The plug-in end lives as long as the suite. Each engine made in `init` talks to it
        // through the same `m_messenger`.
        m_plugin = std::make_unique<MethodChannel>("vandlet", &m_messenger, ChannelSide::Plugin);
        // Every call is recorded before it is answered. `proxyStatus` answers with `m_status`, so
        // a case sets that field to choose whether the engine sees the proxy as on (1) or off (0).
        m_plugin->setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
            m_pluginCalls << call;
            if (call.method == "proxyStatus")
                result.success(m_status);
            else if (call.method == "turnOnProxy" && m_pluginFails)
                result.error("HELPER", "no rights");
            else if (call.method == "switchServer" && m_pluginFails)
                result.error("HELPER", "no rights");
            else
                result.success();
        });
    }

    // Runs before each case and rebuilds the home directory, preferences, storage and engine.
    // Stored modes and node choices therefore never carry over from one case to the next.
    void init() {
        // Set again here because `watchdog` points the helper at a refusing address.
        FFIClashHelper::setListenAddress(m_service.address());
        m_service.requests.clear();
        // The default handler answers 204 with no body. A case that needs other replies replaces
        // it.
        m_service.handler = [](const RecordedRequest &) { return FakeReply{204, ""}; };
        m_pluginCalls.clear();
        m_status = 0;
        m_pluginFails = false;
        m_home = std::make_unique<QTemporaryDir>();
        m_preferences = std::make_unique<PreferencesStore>(m_home->filePath("preferences.json"));
        m_storage = std::make_unique<ProxyStorage>(*m_preferences);
        // The engine keeps a pointer to the storage, so `m_storage` must be rebuilt before it.
        m_engine = std::make_unique<ClashEngine>(m_storage.get(), &m_messenger,
                                                 FFIClashHelper::getInstance());
    }
    // The engine is dropped before the wait, so nothing from the finished case can still start new
    // work against the service.
    void cleanup() {
        m_engine.reset();
        // Detached requests of the last case finish before the next case counts requests.
        QTest::qWait(50);
    }

    // Each row gives the plug-in's status, whether the document has groups, and the requests
    // expected as "METHOD path".
    void applyChangesSendsWhatTheStatusAllows_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("groups");
        QTest::addColumn<QStringList>("expected");
        // With the proxy off, the core is not touched: connections are dropped and only the delay
        // service reloads the file.
        QTest::newRow("proxy off")
            << 0 << true << QStringList{"DELETE /connections", "PUT /reload-config"};
        QTest::newRow("proxy on") << 1 << true
                                  << QStringList{"DELETE /connections", "GET /configs",
                                                 "PUT /configs", "PUT /reload-config",
                                                 "PATCH /configs", "PUT /proxies/Proxy"};
        // A document without groups is applied too: only the node step has nothing to do.
        QTest::newRow("no groups") << 1 << false
                                   << QStringList{"DELETE /connections", "GET /configs",
                                                  "PUT /configs", "PUT /reload-config",
                                                  "PATCH /configs"};
    }
    // The requests are compared as sorted lists, because the engine may send them in any order.
    void applyChangesSendsWhatTheStatusAllows() {
        QFETCH(int, status);
        QFETCH(bool, groups);
        QFETCH(QStringList, expected);
        m_status = status;
        // The secret is on, so the checks below can tell requests sent with the new secret from
        // requests sent without one.
        auto config = useConfig(true, groups);
        // Node A is stored in Proxy, so the "proxy on" row must end with a PUT that names A.
        runTask(m_storage->saveSelectedNodeName(config->sourcePath, "A", "Proxy"));
        runTask(m_engine->applyChanges());
        // The case first waits for the expected count, then waits 200 ms more, so any extra
        // request still shows up as a mismatch.
        QVERIFY(waitUntil([&] { return m_service.requests.size() >= expected.size(); }));
        QTest::qWait(200);
        QStringList got = m_service.summary();
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
        // This is the path of the file `makeConfig` wrote. Both `/reload-config` and `PUT
        // /configs` must name it.
        const QString path = runTask(config->getLocalPath());
        for (const RecordedRequest &request : m_service.requests) {
            if (request.path == "/reload-config") {
                // The query value is fully decoded before comparing, so escaping in the URL does
                // not matter.
                QCOMPARE(request.query.queryItemValue("path", QUrl::FullyDecoded), path);
                // The delay service asks for a secret as well.
                QVERIFY(request.headers.value("authorization").startsWith("Bearer "));
            } else if (request.method == "GET") {
                // What the core runs is asked with its secret: none pushed yet.
                QVERIFY(!request.headers.contains("authorization"));
            } else {
                // Any other request (DELETE, PUT or PATCH) must carry this configuration's secret.
                QCOMPARE(request.headers.value("authorization"), "Bearer s3cret");
            }
            // Only the mode group's choice, A, is expected here. This document's other select
            // group, Auto, has no stored choice.
            if (request.path == "/proxies/Proxy")
                QCOMPARE(QJsonDocument::fromJson(request.body).object().value("name").toString(),
                         "A");
            // Both the body path and the `force` flag are checked on the configuration push.
            if (request.method == "PUT" && request.path == "/configs") {
                QCOMPARE(QJsonDocument::fromJson(request.body).object().value("path").toString(),
                         path);
                // The core does not say which ports it runs: it must open this
                // configuration's, not keep the old ones.
                QCOMPARE(request.query.queryItemValue("force"), "true");
            }
        }
    }

    // Choices made in groups other than the mode group, and in a select group the mode
    // group hands over to, reach the core; groups without a choice and other kinds do not.
    void applyChangesSendsEverySelectGroupsChoice() {
        // The status is on, so the node step runs.
        m_status = 1;
        auto config = useConfig(false);
        // Proxy hands over to the select group Auto, and Auto picks A. Fast gets a stored choice
        // too, but as a url-test group it must not be sent.
        runTask(m_storage->saveSelectedNodeName(config->sourcePath, "Auto", "Proxy"));
        runTask(m_storage->saveSelectedNodeName(config->sourcePath, "A", "Auto"));
        runTask(m_storage->saveSelectedNodeName(config->sourcePath, "A", "Fast"));
        runTask(m_engine->applyChanges());
        // The case waits for Auto's PUT, then 100 ms more, so a stray `/proxies/Fast` would still
        // be recorded.
        QVERIFY(waitUntil([&] { return m_service.summary().contains("PUT /proxies/Auto"); }));
        QTest::qWait(100);
        QMap<QString, QString> sent;
        // The key is the group name after "/proxies/" (9 characters). The value is the name in the
        // request body.
        for (const RecordedRequest &request : m_service.requests)
            if (request.path.startsWith(u"/proxies/"))
                sent.insert(request.path.mid(9),
                            QJsonDocument::fromJson(request.body).object().value("name").toString());
        // The map has exactly two entries, so any request to Fast would fail the comparison.
        QCOMPARE(sent, (QMap<QString, QString>{{"Proxy", "Auto"}, {"Auto", "A"}}));
    }

    // Each row gives the stored mode string, the mode the PATCH must carry, and the group the
    // engine treats as the mode group.
    void modes_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("modeGroup");
        // An empty stored value means nothing is saved, and the default is used.
        QTest::newRow("nothing stored") << ""
                                        << "rule"
                                        << "Proxy";
        QTest::newRow("Global") << "Global"
                                << "global"
                                << "GLOBAL";
        // Only the exact "Global" switches the mode group to GLOBAL. The lower-case value is still
        // sent as-is.
        QTest::newRow("lower-case global is sent but is no global mode") << "global"
                                                                         << "global"
                                                                         << "Proxy";
        QTest::newRow("Direct") << "Direct"
                                << "direct"
                                << "Proxy";
        // A stored value the engine does not know is sent as "rule".
        QTest::newRow("unknown becomes Rule") << "Tun"
                                              << "rule"
                                              << "Proxy";
    }
    void modes() {
        QFETCH(QString, stored);
        QFETCH(QString, sent);
        QFETCH(QString, modeGroup);
        m_status = 1;
        useConfig(false);
        // Empty rows skip saving, so the storage default applies.
        if (!stored.isEmpty())
            runTask(m_storage->saveMode(stored));
        QCOMPARE(runTask(m_engine->currentModeGroupName()).value_or("<none>"), modeGroup);
        runTask(m_engine->applyChanges());
        // The case first waits for any `/configs` request and then specifically for the PATCH.
        // Every PATCH found must carry `sent`.
        QVERIFY(waitUntil([&] { return !m_service.requestsTo("/configs").isEmpty(); }));
        QVERIFY(waitUntil([&] {
            for (const auto &request : m_service.requestsTo("/configs"))
                if (request.method == "PATCH")
                    return true;
            return false;
        }));
        for (const auto &request : m_service.requestsTo("/configs"))
            if (request.method == "PATCH")
                QCOMPARE(QJsonDocument::fromJson(request.body).object().value("mode").toString(),
                         sent);
    }

    // Proxy picks the group Auto and Auto picks node A. The engine follows the chain of
    // select-group choices down to the node.
    void appliedNodeFollowsSelectGroups() {
        auto config = useConfig(false);
        runTask(m_storage->saveSelectedNodeName(config->sourcePath, "Auto", "Proxy"));
        runTask(m_storage->saveSelectedNodeName(config->sourcePath, "A", "Auto"));
        QCOMPARE(runTask(m_engine->currentNodeName()), "A");
    }

    // The choices form a loop. Starting in Proxy, odd rounds land on Auto and even rounds on
    // Proxy, so after ten rounds the answer is "Proxy".
    void appliedNodeChainStopsAfterTenRounds() {
        auto config = useConfig(false);
        runTask(m_storage->saveSelectedNodeName(config->sourcePath, "Auto", "Proxy"));
        runTask(m_storage->saveSelectedNodeName(config->sourcePath, "Proxy", "Auto"));
        QCOMPARE(runTask(m_engine->currentNodeName()), "Proxy");
    }

    // Auto holds "gone", which is not one of its members. The chain still reports it, because only
    // Proxy, the mode group, is reset here.
    void nodeDefaultsToFirstMemberAndIsStored() {
        auto config = useConfig(false);
        runTask(m_storage->saveSelectedNodeName(config->sourcePath, "gone", "Auto"));
        // In rule mode, Proxy is the mode group.
        runTask(m_storage->saveMode("Rule"));
        // Proxy has no selection: its first member (the group Auto) is stored and followed.
        runTask(m_storage->saveSelectedNodeName(config->sourcePath, "", "Proxy"));
        QCOMPARE(runTask(m_engine->currentNodeName()), "gone");
        // The default that was chosen is written back, so the next read finds Auto without falling
        // back again.
        QCOMPARE(runTask(m_storage->getSelectedNodeName(config->sourcePath, "Proxy")), "Auto");
    }

    // The node in use is checked against the group that holds the selection and against all
    // that group holds, so choices made on the node pages survive; only a selection the
    // group no longer has falls back to its first member.
    void selectionInUseIsKept_data() {
        // Each entry is "group=node". The loop below splits it at the '='.
        QTest::addColumn<QStringList>("stored"); // group=node pairs
        QTest::addColumn<QString>("inUse");
        QTest::addColumn<QString>("proxyAfter");
        // P1 comes from the provider `sub`, which Proxy uses, so it counts as a member of Proxy.
        QTest::newRow("node of a provider") << QStringList{"Proxy=P1"} << "P1" << "P1";
        // Region is chosen in Proxy and C in Region. The node in use is C, and Proxy still holds
        // Region.
        QTest::newRow("node of a select group listed after another")
            << QStringList{"Proxy=Region", "Region=C"} << "C" << "Region";
        // The panel shows what the core runs; the choice of Proxy is kept.
        QTest::newRow("select group nobody chose in: its first member")
            << QStringList{"Proxy=Region"} << "B" << "Region";
        // All takes every proxy matching `^C$`, so C is a member of All.
        QTest::newRow("node an include-all group takes")
            << QStringList{"Proxy=All", "All=C"} << "C" << "All";
        // "gone" is not in Proxy, so Proxy falls back to its first member, A. A is also the node
        // in use.
        QTest::newRow("node the group no longer has") << QStringList{"Proxy=gone"} << "A" << "A";
        // The filter keeps only C in All, so a stored B is not accepted. Both the node in use and
        // Proxy's choice become A.
        QTest::newRow("node filtered out of an include-all group")
            << QStringList{"Proxy=All", "All=B"} << "A" << "A";
    }
    void selectionInUseIsKept() {
        QFETCH(QStringList, stored);
        QFETCH(QString, inUse);
        QFETCH(QString, proxyAfter);
        // The file written by `makeConfig` is not rewritten. Only the parsed document is replaced
        // by the richer text below.
        auto config = makeConfig(false, false);
        const QByteArray text =
            "proxies:\n"
            "  - {name: A, type: socks5, server: 127.0.0.1, port: 1080}\n"
            "  - {name: B, type: socks5, server: 127.0.0.1, port: 1081}\n"
            "  - {name: C, type: socks5, server: 127.0.0.1, port: 1082}\n"
            "proxy-providers:\n"
            "  sub: {type: inline, payload: [{name: P1, type: socks5, server: 127.0.0.1, port: 2001}]}\n"
            "proxy-groups:\n"
            "  - {name: Proxy, type: select, proxies: [A, Region, All], use: [sub]}\n"
            "  - {name: Region, type: select, proxies: [B, C]}\n"
            "  - {name: All, type: select, include-all-proxies: true, filter: \"^C$\"}\n"
            "rules:\n"
            "  - MATCH,Proxy\n";
        config->parseDocument(std::string_view(text.constData(), size_t(text.size())));
        // Setting `currentConfig` directly skips `switchConfig`, so no signal is sent and no
        // reload happens.
        m_engine->currentConfig = config;
        runTask(m_storage->saveMode("Rule"));
        // `saveSelectedNodeName` takes the node first and the group second, so the two halves are
        // swapped here.
        for (const QString &pair : stored)
            runTask(m_storage->saveSelectedNodeName(config->sourcePath, pair.section(u'=', 1),
                                                    pair.section(u'=', 0, 0)));
        QCOMPARE(runTask(m_engine->currentNodeName()), inUse);
        QCOMPARE(runTask(m_storage->getSelectedNodeName(config->sourcePath, "Proxy")), proxyAfter);
    }

    // With no choice stored in GLOBAL, the first proxy, A, is used and stored under GLOBAL.
    void globalModeUsesFirstProxy() {
        auto config = useConfig(false);
        runTask(m_storage->saveMode("Global"));
        QCOMPARE(runTask(m_engine->currentNodeName()), "A");
        QCOMPARE(runTask(m_storage->getSelectedNodeName(config->sourcePath, "GLOBAL")), "A");
    }

    // Each row gives the group, the node, and whether the switch is applied or refused.
    void switchServer_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("applied");
        QTest::newRow("select group") << "Proxy"
                                      << "B" << true;
        // GLOBAL accepts an empty node. The signal, the storage and the plug-in call then all
        // carry "".
        QTest::newRow("GLOBAL with an empty node") << "GLOBAL"
                                                   << "" << true;
        // Fast is a url-test group, so the switch is refused.
        QTest::newRow("not a select group") << "Fast"
                                            << "A" << false;
        QTest::newRow("unknown group") << "Nope"
                                       << "A" << false;
        // An empty node is refused for an ordinary select group.
        QTest::newRow("empty node") << "Proxy"
                                    << "" << false;
    }
    void switchServer() {
        QFETCH(QString, group);
        QFETCH(QString, node);
        QFETCH(bool, applied);
        auto config = useConfig(false);
        // A is stored first, so a refused switch shows up as A left unchanged.
        runTask(m_storage->saveSelectedNodeName(config->sourcePath, "A", group));
        QSignalSpy spy(m_engine.get(), &ClashEngine::switchServerStream);
        runTask(m_engine->switchServer(group, node));
        QCOMPARE(spy.count(), 0); // delivered after the current step, never inside the call
        // For a refused switch, the case waits 100 ms to make sure no late signal arrives and the
        // stored choice stays A.
        if (!applied) {
            QTest::qWait(100);
            QCOMPARE(spy.count(), 0);
            QCOMPARE(runTask(m_storage->getSelectedNodeName(config->sourcePath, group)), "A");
            return;
        }
        // An applied switch emits the node, stores it, calls the plug-in's `switchServer` with the
        // node as the only argument, and drops connections.
        QVERIFY(waitUntil([&] { return spy.count() > 0; }));
        QCOMPARE(spy.first().first().toString(), node);
        QCOMPARE(runTask(m_storage->getSelectedNodeName(config->sourcePath, group)), node);
        // The lambda returns on the first `switchServer` call it finds, so that call alone decides
        // the result.
        QVERIFY(waitUntil([&] {
            for (const auto &call : m_pluginCalls)
                if (call.method == "switchServer")
                    return call.arguments.toString() == node;
            return false;
        }));
        QVERIFY(waitUntil([&] { return !m_service.requestsTo("/connections").isEmpty(); }));
    }

    // With `m_pluginFails` set, the plug-in answers `switchServer` with an error. The engine logs
    // it and the task finishes without throwing.
    void switchServerPluginErrorIsLogged() {
        useConfig(false);
        m_pluginFails = true;
        LogCapture log;
        runTask(m_engine->switchServer("Proxy", "B"));
        // The log line may come after the call returns, so the case polls for it.
        QVERIFY(waitUntil([&] { return log.text().contains("切换节点错误"); }));
    }

    void switchConfigNeedsTheLocalCopy() {
        // This configuration is never parsed and no file is written for it, so it has no local
        // copy.
        auto config = ClashConfig::create("http://example.test/missing");
        LogCapture log;
        QSignalSpy spy(m_engine.get(), &ClashEngine::switchConfigStream);
        runTask(m_engine->switchConfig(config));
        // The capture is restored first; the text it collected stays readable.
        log.restore();
        QVERIFY(log.text().contains("你应该 要调用一下 loadConfig 来生成 文件"));
        // The switch is refused. `currentConfig` stays empty, and the 50 ms wait makes sure no
        // delayed signal arrives.
        QVERIFY(!m_engine->currentConfig);
        QTest::qWait(50);
        QCOMPARE(spy.count(), 0);
    }

    void switchConfigMakesItCurrent() {
        // `makeConfig` writes the local file, which `switchConfig` needs.
        auto config = makeConfig(false);
        QSignalSpy spy(m_engine.get(), &ClashEngine::switchConfigStream);
        runTask(m_engine->switchConfig(config));
        QCOMPARE(m_engine->currentConfig, config);
        QVERIFY(waitUntil([&] { return spy.count() > 0; }));
        QCOMPARE(spy.first().first().value<ClashConfigPtr>(), config);
        // The source path is saved under the current-configuration key.
        QCOMPARE(m_preferences->getString(ProxyStorage::STORAGE_KEY_CURRENT_CONFIGS).value_or(""),
                 config->sourcePath);
        // A switch also reloads the delay service with the new file.
        QVERIFY(waitUntil([&] { return !m_service.requestsTo("/reload-config").isEmpty(); }));
    }

    // Each row gives whether a configuration is set and the expected answers from the engine to
    // the plug-in.
    void pluginAsksForPorts_data() {
        QTest::addColumn<bool>("withConfig");
        QTest::addColumn<QString>("controllerPort");
        QTest::addColumn<QString>("proxyPort");
        // With no configuration, `controllerPort` returns an empty string and `proxyPort` returns
        // "0".
        QTest::newRow("no configuration") << false << ""
                                          << "0";
        // Data functions run after `initTestCase`, so the service is already listening and its
        // port is known.
        QTest::newRow("configuration") << true << QString::number(m_service.port()) << "7891";
    }
    void pluginAsksForPorts() {
        QFETCH(bool, withConfig);
        QFETCH(QString, controllerPort);
        QFETCH(QString, proxyPort);
        if (withConfig)
            useConfig(false);
        // The plug-in end calls the engine over the same channel and gets each result as a
        // QVariant.
        QCOMPARE(runTask(m_plugin->invokeMethod("controllerPort")).toString(), controllerPort);
        QCOMPARE(runTask(m_plugin->invokeMethod("proxyPort")).toString(), proxyPort);
        // A method the engine does not handle answers with a null value.
        QVERIFY(runTask(m_plugin->invokeMethod("somethingElse")).isNull());
    }

    void proxySyncPublishesTheStatus_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("on") << 1;
        QTest::newRow("off") << 0;
    }
    // `proxySync` makes the engine ask `proxyStatus` (answered with `m_status`) and publish the
    // answer.
    void proxySyncPublishesTheStatus() {
        QFETCH(int, status);
        useConfig(false);
        m_status = status;
        QSignalSpy spy(m_engine.get(), &ClashEngine::proxyStatusStream);
        runTask(m_plugin->invokeMethod("proxySync", 1));
        QVERIFY(waitUntil([&] { return spy.count() > 0; }));
        QCOMPARE(spy.first().first().toInt(), status);
        // When the status is on, the sync also pushes Proxy's choice to the core.
        if (status == 1)
            QVERIFY(waitUntil([&] { return !m_service.requestsTo("/proxies/Proxy").isEmpty(); }));
    }

    void turnOnProxySendsTheConfiguration() {
        auto config = useConfig(false);
        runTask(m_engine->turnOnProxy());
        // `lastPluginCall` searches newest first. It returns an empty call when there is none.
        const MethodCall call = lastPluginCall("turnOnProxy");
        const QVariantMap arguments = call.arguments.toMap();
        QCOMPARE(arguments.value("configUrl").toString(), runTask(config->getLocalPath()));
        // The port comes from the document's `mixed-port` line.
        QCOMPARE(arguments.value("port").toString(), "7891");
        // `getClashDir` is asked directly, so this compares the path the engine uses with the one
        // it sent.
        QCOMPARE(arguments.value("workingPath").toString(), runTask(ClashEngine::getClashDir()));
        QCOMPARE(arguments.value("configName").toString(), config->fileName);
        QCOMPARE(arguments.value("logName").toString(), "clash.log");
    }

    void turnOnProxyFailures() {
        // A fresh engine has no configuration, so `turnOnProxy` throws.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(m_engine->turnOnProxy()));
        useConfig(false);
        m_pluginFails = true;
        LogCapture log;
        runTask(m_engine->turnOnProxy()); // a plug-in error is logged, not raised
        log.restore();
        QVERIFY(log.text().contains("开启代理错误"));
    }

    // A configuration without a usable port is refused here, with its reason in the log: the
    // plug-in would point the desktop at nothing.
    void turnOnProxyNeedsAUsablePort_data() {
        // Both rows reach the same refusal: no `mixed-port` line, or a port of zero.
        QTest::addColumn<QString>("port");
        QTest::newRow("none") << "";
        QTest::newRow("zero") << "0";
    }
    void turnOnProxyNeedsAUsablePort() {
        QFETCH(QString, port);
        m_engine->currentConfig = makeConfig(false, true, {}, port);
        LogCapture log;
        runTask(m_engine->turnOnProxy());
        log.restore();
        // An empty method shows that no `turnOnProxy` call reached the plug-in.
        QVERIFY(lastPluginCall("turnOnProxy").method.isEmpty());
        QVERIFY(log.text().contains("开启代理错误: the configuration names no usable port"));
    }

    void toggleAsksThePlugin_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("call");
        QTest::newRow("off turns on") << 0 << "turnOnProxy";
        QTest::newRow("on turns off") << 1 << "turnOffProxy";
    }
    // The status the plug-in reports decides which of the two calls the engine makes.
    void toggleAsksThePlugin() {
        QFETCH(int, status);
        QFETCH(QString, call);
        useConfig(false);
        m_status = status;
        runTask(m_engine->toggleProxy());
        // `lastPluginCall` returns an empty method until the call arrives.
        QVERIFY(waitUntil([&] { return !lastPluginCall(call).method.isEmpty(); }));
    }

    // Switching while the proxy is on: the core reopens its listeners only when they must
    // change, and the desktop proxy follows a port that changed.
    void portChangeWhileOn_data() {
        // Each row gives the new port, the core's allow-lan value, whether the PUT is forced, and
        // the port the desktop proxy is pointed at.
        QTest::addColumn<QString>("port"); // of the new configuration; empty: none
        QTest::addColumn<bool>("coreAllowsLan");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("repointedTo"); // empty: the desktop proxy stays
        // The core already runs 7890, so the push is not forced and the desktop proxy is not
        // touched.
        QTest::newRow("same port") << "7890" << false << false << "";
        QTest::newRow("other port") << "7891" << false << true << "7891";
        QTest::newRow("no port: the running listeners stay") << "" << false << false << "";
        QTest::newRow("port 0: the running listeners stay") << "0" << false << false << "";
        // The port is the same but the core reports allow-lan on, so the listeners are reopened.
        // The desktop proxy still stays where it is.
        QTest::newRow("same port, other listener settings") << "7890" << true << true << "";
    }
    void portChangeWhileOn() {
        QFETCH(QString, port);
        QFETCH(bool, coreAllowsLan);
        QFETCH(bool, force);
        QFETCH(QString, repointedTo);
        m_status = 1;
        // The GET answer describes what the core runs: only `mixed-port` 7890, with allow-lan set
        // by the row.
        m_service.handler = [coreAllowsLan](const RecordedRequest &request) {
            if (request.method == "GET" && request.path == "/configs")
                return FakeReply{200, QJsonDocument(QJsonObject{{"port", 0},
                                                                {"socks-port", 0},
                                                                {"mixed-port", 7890},
                                                                {"allow-lan", coreAllowsLan},
                                                                {"bind-address", "*"}})
                                          .toJson()};
            return FakeReply{204, ""};
        };
        m_engine->currentConfig = makeConfig(false, true, {}, "7890");
        // The first configuration's port is 7890, so the desktop proxy starts out pointing there.
        runTask(m_engine->turnOnProxy()); // the desktop proxy points at 7890
        // Both lists are cleared, so only the switch below is counted.
        m_pluginCalls.clear();
        m_service.requests.clear();

        m_engine->currentConfig = makeConfig(false, true, {}, port);
        LogCapture log;
        // The checks run as soon as the task returns, with no waiting, so the PUT and any
        // repointing must finish inside `applyChanges`.
        runTask(m_engine->applyChanges());
        log.restore();
        const QList<RecordedRequest> configs = m_service.requestsTo("/configs");
        const auto put = std::find_if(configs.begin(), configs.end(),
                                      [](const RecordedRequest &r) { return r.method == "PUT"; });
        QVERIFY(put != configs.end());
        // Here `force` means the query value is exactly "true".
        QCOMPARE(put->query.queryItemValue("force") == "true", force);
        const MethodCall turnOn = lastPluginCall("turnOnProxy");
        // If no new `turnOnProxy` call was made, the default call has empty arguments, so the port
        // reads as "".
        QCOMPARE(turnOn.arguments.toMap().value("port").toString(), repointedTo);
        if (port.isEmpty() || port == "0")
            QVERIFY(log.text().contains("the configuration names no usable port"));
    }

    // Quick node choices while the core answers the first one slowly: the core must end on
    // the last choice stored, whatever order the replies come back in.
    void quickNodeChoicesEndOnTheLast() {
        m_status = 1;
        useConfig(false);
        // Outlives the case: a late answer must not write into a finished one.
        struct Core {
            QString runs;
            int nodeRequests = 0;
        };
        // The timers and the handler share this object, so it stays alive until the last delayed
        // answer.
        const auto core = std::make_shared<Core>();
        // Only node choices for Proxy are delayed. Every other request gets an immediate 204.
        m_service.handler = [this, core](const RecordedRequest &request) {
            if (request.method != "PUT" || request.path != "/proxies/Proxy")
                return FakeReply{204, ""};
            const QString name =
                QJsonDocument::fromJson(request.body).object().value("name").toString();
            // The core takes a choice when it answers it; the first answer is slow.
            const int delay = core->nodeRequests++ == 0 ? 600 : 0;
            QTimer::singleShot(delay, this, [core, name] { core->runs = name; });
            // The reply itself is held back by the same delay as the timer.
            return FakeReply{204, "", "application/json", false, delay};
        };
        runTask(m_engine->switchServer("Proxy", "A"));
        // The case waits until the first choice reaches the core, so the next two are made while
        // its answer is still pending.
        QVERIFY(waitUntil([&] { return core->nodeRequests > 0; }));
        runTask(m_engine->switchServer("Proxy", "Auto"));
        runTask(m_engine->switchServer("Proxy", "B"));
        QVERIFY(waitUntil([&] { return core->runs == "B"; }));
        QTest::qWait(1000); // every answer is in
        // After every answer is in, `runs` must still read B.
        QCOMPARE(core->runs, "B");
    }

    // A mode or node choice is applied without reloading the core or the delay service (each
    // reload reads the whole file again) once both run the configuration; a push the core never
    // got is made with the next choice.
    void choicesReloadOnlyWhatTheCoreLacks_data() {
        // Each row gives the status during the first push, whether that push is refused, the
        // choice (a mode, or a node when empty), and the expected count of reloads plus
        // configuration PUTs.
        QTest::addColumn<int>("pushedWithStatus");
        QTest::addColumn<bool>("pushFails");
        QTest::addColumn<QString>("mode"); // empty: a node choice
        QTest::addColumn<int>("reloads");
        QTest::newRow("node choice") << 1 << false << QString() << 0;
        QTest::newRow("mode") << 1 << false << QStringLiteral("Global") << 0;
        // The first push was made with the proxy off, so the core never got the file. The node
        // choice then sends both the PUT and the reload: 2.
        QTest::newRow("proxy turned on since the push") << 0 << false << QString() << 2;
        // The core refused the first push with a 500, so the next choice repeats both requests.
        QTest::newRow("push refused") << 1 << true << QString() << 2;
    }
    void choicesReloadOnlyWhatTheCoreLacks() {
        QFETCH(int, pushedWithStatus);
        QFETCH(bool, pushFails);
        QFETCH(QString, mode);
        QFETCH(int, reloads);
        m_status = pushedWithStatus;
        useConfig(false);
        // Only `PUT /configs` fails. The delay-service reload still succeeds.
        if (pushFails)
            m_service.handler = [](const RecordedRequest &request) {
                return request.method == "PUT" && request.path == "/configs" ? FakeReply{500, "{}"}
                                                                             : FakeReply{204, ""};
            };
        runTask(m_engine->applyChanges());
        // The delay service is reloaded even when the core refuses the push.
        QVERIFY(!m_service.requestsTo("/reload-config").isEmpty());
        // The normal handler is put back and the log is cleared, so only the choice's requests are
        // counted.
        m_service.handler = [](const RecordedRequest &) { return FakeReply{204, ""}; };
        m_service.requests.clear();

        m_status = 1;
        if (mode.isEmpty())
            runTask(m_engine->switchServer("Proxy", "B"));
        else
            runTask(m_engine->switchMode(mode));
        // The round ends with the mode and the choices.
        QVERIFY(waitUntil([&] {
            for (const auto &request : m_service.requestsTo("/configs"))
                if (request.method == "PATCH")
                    return true;
            return false;
        }));
        // A further 200 ms lets late reloads show up in the count.
        QTest::qWait(200);
        int sent = m_service.requestsTo("/reload-config").size();
        for (const auto &request : m_service.requestsTo("/configs"))
            sent += request.method == "PUT" ? 1 : 0;
        QCOMPARE(sent, reloads);
        if (mode.isEmpty())
            QVERIFY(!m_service.requestsTo("/proxies/Proxy").isEmpty());

        // A new configuration (or setting) is pushed again, choices or not.
        m_service.requests.clear();
        runTask(m_engine->applyChanges());
        // `applyChanges` reloads the delay service once, whether or not a choice was made before
        // it.
        QCOMPARE(m_service.requestsTo("/reload-config").size(), 1);
    }

    // The fail count goes up by one per failed check and stops at 10. Any reply resets it to 0.
    void watchdog() {
        LogCapture log;
        const QString closedAddress = refusingAddress();

        FFIClashHelper::setListenAddress(closedAddress);
        runTask(m_engine->checkDelayService()); // before start-up finished: nothing
        // Going inactive and then active logs the resume exactly once. Without initialisation, no
        // check starts.
        m_engine->didChangeAppLifecycleState(Qt::ApplicationInactive);
        m_engine->didChangeAppLifecycleState(Qt::ApplicationActive);
        QTest::qWait(50);
        QCOMPARE(log.count("ClashEngine listen: AppLifecycleState.resumed"), 1);
        QVERIFY(!log.text().contains("开始检测测速服务状态"));

        m_engine->currentConfig = makeConfig(false);
        // A configuration and `isInitialized` are both set, so the checks below really run.
        m_engine->isInitialized = true;
        for (int round = 1; round <= 10; ++round) {
            // The address is set again before each round, so every check meets the refusing
            // address whatever the restart left behind.
            FFIClashHelper::setListenAddress(closedAddress);
            runTask(m_engine->checkDelayService());
            QCOMPARE(m_engine->delayCheckFailCount, round);
        }
        // Each failed round logs a restart numbered with the current count. Both the first and the
        // tenth are checked.
        QVERIFY(log.text().contains("重启测速服务：1"));
        QVERIFY(log.text().contains("重启测速服务：10"));
        FFIClashHelper::setListenAddress(closedAddress);
        // An eleventh failure logs that it has failed too often, and the count stays at 10.
        runTask(m_engine->checkDelayService());
        QVERIFY(log.text().contains("持续失败了太多次"));
        QCOMPARE(m_engine->delayCheckFailCount, 10);

        // Any reply, an error status included, means alive and resets the count.
        m_engine->delayCheckFailCount = 3;
        FFIClashHelper::setListenAddress(m_service.address());
        // Even a 500 reply counts as the service being alive.
        m_service.handler = [](const RecordedRequest &) { return FakeReply{500, "{}"}; };
        runTask(m_engine->checkDelayService());
        log.restore();
        // The count is reset from 3 to 0, and the not-restarting line is logged.
        QCOMPARE(m_engine->delayCheckFailCount, 0);
        QVERIFY(log.text().contains("工作中 无需重启"));
    }

    // Numbers may come as JSON numbers or as text. A null, an absent key, a real number or a
    // non-numeric string gives 0. 5000000000 shows that values beyond 32 bits are kept.
    void trafficInfoFromMap_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("up");
        QTest::addColumn<qint64>("down");
        QTest::newRow("text and number") << QByteArray("{\"up\":\"12\",\"down\":3}") << 12LL << 3LL;
        QTest::newRow("null and absent") << QByteArray("{\"up\":null}") << 0LL << 0LL;
        QTest::newRow("real number") << QByteArray("{\"up\":12.5,\"down\":7}") << 0LL << 7LL;
        QTest::newRow("large") << QByteArray("{\"up\":5000000000,\"down\":\"x\"}") << 5000000000LL
                               << 0LL;
    }
    void trafficInfoFromMap() {
        QFETCH(QByteArray, json);
        QFETCH(qint64, up);
        QFETCH(qint64, down);
        // `fromMap` receives the parsed JSON object.
        const TrafficInfo info = TrafficInfo::fromMap(QJsonDocument::fromJson(json).object());
        QCOMPARE(info.up, up);
        QCOMPARE(info.down, down);
    }

    void trafficSocketConnectsLaterWithTheSecret() {
        QWebSocketServer server("fake core", QWebSocketServer::NonSecureMode);
        // Port 0 lets the system pick a free port. The configuration below points its controller
        // at it.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QList<QWebSocket *> clients;
        // Three messages are sent on connect. The one that is not JSON must be skipped, so the
        // second signal carries down 2.
        connect(&server, &QWebSocketServer::newConnection, this, [&] {
            QWebSocket *client = server.nextPendingConnection();
            clients << client;
            client->sendTextMessage("{\"up\":\"12\",\"down\":3}");
            client->sendTextMessage("not json");
            client->sendTextMessage("{\"up\":1,\"down\":2}");
        });
        // The secret is on, so the socket must send "Bearer s3cret".
        auto config =
            makeConfig(true, true, QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
        m_engine->currentConfig = config;
        // The connect waits 300 ms, so the socket must still be empty right after `openTraffic`
        // returns.
        m_engine->socketConnectDelay = std::chrono::milliseconds(300);
        QSignalSpy spy(m_engine.get(), &ClashEngine::trafficStream);
        runTask(m_engine->openTraffic());
        QVERIFY(!m_engine->trafficSocket); // not before the delay
        // The 5000 ms timeout covers the delay and the connect.
        QVERIFY(waitUntil([&] { return spy.count() >= 2; }, 5000));
        QCOMPARE(spy.at(0).first().value<TrafficInfo>().up, 12);
        QCOMPARE(spy.at(0).first().value<TrafficInfo>().down, 3);
        QCOMPARE(spy.at(1).first().value<TrafficInfo>().down, 2);
        // There is only one connection, and it goes to `/traffic` with the secret header.
        QCOMPARE(clients.size(), 1);
        QCOMPARE(clients.first()->requestUrl().path(), "/traffic");
        QCOMPARE(clients.first()->request().rawHeader("Authorization"), "Bearer s3cret");

        // Closing twice is harmless; a close cancels a connect still waiting.
        runTask(m_engine->closeTraffic());
        // A second close finds nothing open and has no effect.
        runTask(m_engine->closeTraffic());
        QVERIFY(!m_engine->trafficSocket);
        // The close comes before the 300 ms delay ends. The 600 ms wait then shows that the
        // cancelled connect never reached the server.
        runTask(m_engine->openTraffic());
        runTask(m_engine->closeTraffic());
        QTest::qWait(600);
        QCOMPARE(clients.size(), 1);
        QVERIFY(!m_engine->trafficSocket);
    }

private:
    // Builds a configuration from the shared document and writes that same text to its local path,
    // so the engine can both parse it and find its file.
    ClashConfigPtr makeConfig(bool secret, bool groups = true, QString controller = {},
                              const QString &port = QStringLiteral("7891")) {
        // By default the controller points at the recording service.
        if (controller.isEmpty())
            controller = m_service.address();
        auto config = ClashConfig::create(
            QStringLiteral("http://example.test/sub/%1?token=abc").arg(++m_configCount));
        const QByteArray text = document(controller, secret, groups, port);
        config->parseDocument(std::string_view(text.constData(), size_t(text.size())));
        // `getLocalPath` is awaited to get the file name. A missing copy is what
        // `switchConfigNeedsTheLocalCopy` relies on.
        QFile file(runTask(config->getLocalPath()));
        file.open(QIODevice::WriteOnly);
        file.write(text);
        return config;
    }
    // Sets `currentConfig` directly, without `switchConfig`, so no signal is sent and no reload
    // happens.
    ClashConfigPtr useConfig(bool secret, bool groups = true) {
        auto config = makeConfig(secret, groups);
        m_engine->currentConfig = config;
        return config;
    }
    // Searches newest first, so repeated calls return the latest one. An empty `MethodCall` is
    // returned when none matches, which the cases check through `method.isEmpty()`.
    MethodCall lastPluginCall(const QString &method) const {
        for (auto it = m_pluginCalls.crbegin(); it != m_pluginCalls.crend(); ++it)
            if (it->method == method)
                return *it;
        return {};
    }

    // The plug-in resource variable points here for the whole run.
    QTemporaryDir m_emptyResources;
    FakeHttpService m_service;
    // The plug-in end and each engine share this messenger.
    BinaryMessenger m_messenger;
    std::unique_ptr<MethodChannel> m_plugin;
    QList<MethodCall> m_pluginCalls;
    // Sent back as the answer to `proxyStatus`. Reset to 0 in `init`.
    int m_status = 0;
    // When set, `turnOnProxy` and `switchServer` are answered with an error.
    bool m_pluginFails = false;
    int m_configCount = 0;
    // A new temporary home is made per case, holding that case's preferences file.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<ProxyStorage> m_storage;
    // Members are destroyed in reverse order, so the engine goes before the storage and the
    // messenger it uses.
    std::unique_ptr<ClashEngine> m_engine;
};

// Runs the cases with an event loop and no GUI. The coroutines, timers and sockets need that loop.
QTEST_GUILESS_MAIN(TestClashEngine)
#include "tst_clash_engine.moc"
