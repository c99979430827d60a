#include "platform/binary_messenger.h"
#include "platform/method_channel.h"
#include "platform/method_channel_error.h"
#include "platform/paths.h"
#include "platform/plugin_registrar.h"
#include "plugin/src/stale_proxy_marker.h"
#include "plugin/src/vandlet_plugin.h"
#include "plugin/src/vandlet_resources.h"

#include "plugin_fixture.h"

#include <QDir>
#include <QTimer>
#include <QtTest>

#include <memory>

/// The plug-in registered on a private messenger, with the app's end of the channel recording
/// what the plug-in sends back.
class Harness {
public:
    explicit Harness(const QString &resourceFolder) {
        qputenv(VandletResources::overrideVariable, resourceFolder.toUtf8());
        registrar = std::make_unique<PluginRegistrar>("VandletPlugin", &messenger);
        VandletPlugin::registerWith(*registrar);
        app = std::make_unique<MethodChannel>("vandlet", &messenger, ChannelSide::App);
        app->setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
            events << call.method + ":" + call.arguments.toString();
            result.success();
        });
    }
    ~Harness() {
        app.reset();
        VandletPlugin::unregister();
        VandletPlugin::setElevationProgram({});
    }

    std::shared_ptr<CallOutcome> call(const QString &method, const QVariant &arguments = {}) {
        auto out = std::make_shared<CallOutcome>();
        capture(app->invokeMethod(method, arguments), out,
                [this, method] { events << "reply:" + method; });
        return out;
    }
    /// Calls and waits for the answer.
    CallOutcome callAndWait(const QString &method, const QVariant &arguments = {}) {
        auto out = call(method, arguments);
        QDeadlineTimer deadline(20000);
        while (!out->done && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // "proxySync" follows its reply in a later step.
        QTest::qWait(50);
        return *out;
    }

    BinaryMessenger messenger;
    std::unique_ptr<PluginRegistrar> registrar;
    std::unique_ptr<MethodChannel> app;
    QStringList events;
};

class TstVandletPlugin : public QObject {
    Q_OBJECT

private slots:
    void init() {
        StaleProxyMarker().clear();
        QDir(Paths::applicationSupportDirectory() + "/clash").removeRecursively();
    }

    void protocol_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<QStringList>("helperCalls");
        QTest::addColumn<QString>("sync"); // empty: no "proxySync"

        const QString home = QDir::homePath();
        const QVariantMap onArgs{{"configUrl", "/x/a.yaml"},
                                 {"port", "7891"},
                                 {"workingPath", "/x"},
                                 {"configName", "a.yaml"},
                                 {"logName", "clash.log"}};
        const QStringList on7891{"[-mode][global][-http-port][7891][-sock-port][7891]"};
        const QStringList off{"[-mode][off][-http-port][7890][-sock-port][7890]"};

        QTest::newRow("turn on") << "turnOnProxy" << QVariant(onArgs)
                                 << QVariant("PROXY_METHOD_TURN_ON ") << on7891 << "1";
        // Without a usable port nothing is switched and nothing changes.
        QTest::newRow("turn on, port not a text")
            << "turnOnProxy" << QVariant(QVariantMap{{"port", 7891}}) << QVariant("error")
            << QStringList() << "";
        QTest::newRow("turn on, no map")
            << "turnOnProxy" << QVariant("7891") << QVariant("error") << QStringList() << "";
        QTest::newRow("turn off, always 7890")
            << "turnOffProxy" << QVariant(QVariantMap{{"port", "1234"}})
            << QVariant("PROXY_METHOD_TURN_OFF ") << off << "0";
        QTest::newRow("get mode") << "getProxyMode" << QVariant() << QVariant("getMode ")
                                  << QStringList() << "";
        QTest::newRow("set mode") << "proxyMode" << QVariant("Global") << QVariant("setMode ")
                                  << QStringList() << "";
        QTest::newRow("status before anything")
            << "proxyStatus" << QVariant(QVariantMap()) << QVariant(0) << QStringList() << "";
        QTest::newRow("switch server")
            << "switchServer" << QVariant("node A") << QVariant("") << QStringList() << "";
        QTest::newRow("run dir") << "getClashRunDir" << QVariant()
                                 << QVariant(home + "/.config/clash") << QStringList() << "";
        QTest::newRow("unknown") << "turnOnProxyNow" << QVariant() << QVariant("notImplemented")
                                 << QStringList() << "";
        QTest::newRow("name differs in case")
            << "proxystatus" << QVariant() << QVariant("notImplemented") << QStringList() << "";
    }

    void protocol() {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(QVariant, reply);
        QFETCH(QStringList, helperCalls);
        QFETCH(QString, sync);

        FakeResources resources;
        Harness harness(resources.path());
        const CallOutcome outcome = harness.callAndWait(method, arguments);
        QVERIFY(outcome.done);
        if (reply.toString() == "notImplemented") {
            QCOMPARE(outcome.error, QString("notImplemented"));
        } else if (reply.toString() == "error") {
            QVERIFY(!outcome.error.isEmpty());
            QVERIFY(outcome.error != "notImplemented");
        } else {
            QVERIFY2(outcome.error.isEmpty(), qPrintable(outcome.error));
            QCOMPARE(outcome.value, reply);
            QCOMPARE(outcome.value.typeId(), reply.typeId());
        }
        QCOMPARE(resources.helperCalls(), helperCalls);
        QStringList expected{"reply:" + method};
        if (!sync.isEmpty()) {
            expected << "proxySync:" + sync; // strictly after the reply
        }
        QCOMPARE(harness.events, expected);
    }

    void platformVersion() {
        FakeResources resources;
        Harness harness(resources.path());
        const CallOutcome outcome = harness.callAndWait("getPlatformVersion");
        QVERIFY(outcome.value.toString().startsWith("Linux "));
    }

    void statusFollowsRequests() {
        FakeResources resources;
        Harness harness(resources.path());
        const QVariantMap on{{"port", "7892"}};
        QCOMPARE(harness.callAndWait("turnOnProxy", on).value, QVariant("PROXY_METHOD_TURN_ON "));
        QCOMPARE(harness.callAndWait("proxyStatus").value, QVariant(1));
        harness.callAndWait("turnOnProxy", on);
        QCOMPARE(harness.callAndWait("proxyStatus").value, QVariant(1));
        harness.callAndWait("turnOffProxy", QVariantMap());
        QCOMPARE(harness.callAndWait("proxyStatus").value, QVariant(0));
        const QString global = "[-mode][global][-http-port][7892][-sock-port][7892]";
        QCOMPARE(resources.helperCalls(),
                 QStringList({global, global, "[-mode][off][-http-port][7890][-sock-port][7890]"}));
    }

    // The status, its "proxySync" and the reply are what the helper achieved: a turn-on that
    // did not happen is no success and leaves the status as it was, so the switch stays off.
    void statusIsTheHelpersOutcome_data() {
        QTest::addColumn<bool>("onBefore"); // turned on at 7891 first, successfully
        QTest::addColumn<bool>("helperFails");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("port");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("statusAfter");
        QTest::addColumn<QStringList>("helperCalls"); // of the command under test
        QTest::addColumn<QString>("sync");            // empty: no "proxySync"

        const QStringList on7892{"[-mode][global][-http-port][7892][-sock-port][7892]"};
        const QStringList off{"[-mode][off][-http-port][7890][-sock-port][7890]"};
        QTest::newRow("on") << false << false << "turnOnProxy" << QVariant("7892") << true << 1
                            << on7892 << "1";
        QTest::newRow("on, helper fails")
            << false << true << "turnOnProxy" << QVariant("7892") << false << 0 << on7892 << "0";
        QTest::newRow("on again at another port, helper fails")
            << true << true << "turnOnProxy" << QVariant("7892") << false << 1 << on7892 << "1";
        QTest::newRow("off, helper fails")
            << true << true << "turnOffProxy" << QVariant() << false << 1 << off << "1";
        QTest::newRow("off") << true << false << "turnOffProxy" << QVariant() << true << 0 << off
                             << "0";
        for (const char *port : {"0", "", "70000", "-1", "78x", "07891"}) {
            QTest::addRow("on, port \"%s\" refused", port)
                << false << false << "turnOnProxy" << QVariant(port) << false << 0
                << QStringList() << "";
        }
        QTest::newRow("on again, port \"0\" refused")
            << true << false << "turnOnProxy" << QVariant("0") << false << 1 << QStringList()
            << "";
    }

    void statusIsTheHelpersOutcome() {
        QFETCH(bool, onBefore);
        QFETCH(bool, helperFails);
        QFETCH(QString, method);
        QFETCH(QVariant, port);
        QFETCH(bool, succeeds);
        QFETCH(int, statusAfter);
        QFETCH(QStringList, helperCalls);
        QFETCH(QString, sync);

        FakeResources resources;
        Harness harness(resources.path());
        if (onBefore) {
            QVERIFY(harness.callAndWait("turnOnProxy", QVariantMap{{"port", "7891"}})
                        .error.isEmpty());
        }
        const qsizetype callsBefore = resources.helperCalls().size();
        resources.setHelperFails(helperFails);
        harness.events.clear();

        QVariantMap arguments;
        if (port.isValid()) {
            arguments.insert("port", port);
        }
        const CallOutcome outcome = harness.callAndWait(method, arguments);
        QVERIFY(outcome.done);
        QCOMPARE(outcome.error.isEmpty(), succeeds);
        QStringList expected{"reply:" + method};
        if (!sync.isEmpty()) {
            expected << "proxySync:" + sync;
        }
        QCOMPARE(harness.events, expected);
        QCOMPARE(resources.helperCalls().mid(callsBefore), helperCalls);
        QCOMPARE(harness.callAndWait("proxyStatus").value, QVariant(statusAfter));
        QCOMPARE(VandletPlugin::instance()->isSystemProxyOn(), statusAfter == 1);
    }

    void withoutResourceFolder() {
        Harness harness("/nonexistent/vandlet");
        QTest::ignoreMessage(QtWarningMsg, "resourcePath not define");
        const CallOutcome outcome = harness.callAndWait("turnOnProxy", QVariantMap{{"port", "1"}});
        QVERIFY(!outcome.error.isEmpty()); // nothing was switched
        QCOMPARE(harness.events, QStringList({"reply:turnOnProxy", "proxySync:0"}));
        QCOMPARE(harness.callAndWait("proxyStatus").value, QVariant(0));
        QVERIFY(!StaleProxyMarker().exists());
    }

    // While the helper runs the event loop keeps turning, and a command sent meanwhile is
    // answered after the one before it, with the state that one left.
    void slowHelperNeitherBlocksNorReorders() {
        FakeResources resources;
        resources.setHelperDelay("1");
        Harness harness(resources.path());
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(50);
        auto on = harness.call("turnOnProxy", QVariantMap{{"port", "7893"}});
        auto status = harness.call("proxyStatus");
        QTRY_VERIFY_WITH_TIMEOUT(status->done, 20000);
        QVERIFY2(ticks >= 10, qPrintable(QString("only %1 timer ticks").arg(ticks)));
        QVERIFY(on->done);
        QCOMPARE(status->value, QVariant(1));
        QCOMPARE(harness.events.mid(0, 2), QStringList({"reply:turnOnProxy", "proxySync:1"}));
    }

    void rightsCheck_data() {
        QTest::addColumn<QString>("helperSays");
        QTest::addColumn<bool>("granted");
        QTest::newRow("exact") << "root admin" << true;
        QTest::newRow("inside a longer text") << "user: root admin group: wheel" << true;
        QTest::newRow("other capitals") << "Root Admin" << false;
        QTest::newRow("upper case") << "ROOT ADMIN" << false;
        QTest::newRow("nothing") << "" << false;
    }

    void rightsCheck() {
        QFETCH(QString, helperSays);
        QFETCH(bool, granted);
        // Quotes, blanks and a command substitution in the folder's name must reach the
        // elevation program as one plain argument.
        FakeResources resources("res \"x\" $(touch pwned) 'y'");
        resources.setHelperSays(helperSays);
        Harness harness(resources.path());
        VandletPlugin::setElevationProgram(resources.elevationProgram());

        bool answer = !granted;
        bool done = false;
        QCoro::connect(VandletPlugin::instance()->checkPermmision(), this, [&](bool value) {
            answer = value;
            done = true;
        });
        QTRY_VERIFY(done);
        QCOMPARE(answer, granted);

        harness.callAndWait("turnOnProxy", QVariantMap{{"port", "7890"}});
        const QStringList expected =
            granted ? QStringList() : QStringList{"[/bin/sh][" + resources.path() + "/cmd.sh]"};
        QCOMPARE(resources.elevationCalls(), expected);
        QVERIFY(!QFile::exists(QDir::currentPath() + "/pwned"));
        QVERIFY(!QFile::exists(resources.path() + "/pwned"));
    }

    void rightsCheckWithoutFolder() {
        Harness harness("/nonexistent/vandlet");
        bool answer = true;
        bool done = false;
        QCoro::connect(VandletPlugin::instance()->checkPermmision(), this, [&](bool value) {
            answer = value;
            done = true;
        });
        QTRY_VERIFY(done);
        QVERIFY(!answer);
    }

    void copyMmdb_data() {
        QTest::addColumn<QByteArray>("inResources");  // empty: no file
        QTest::addColumn<QByteArray>("alreadyThere"); // empty: none
        QTest::addColumn<bool>("clashIsAFile");
        QTest::addColumn<QByteArray>("expected"); // empty: no file afterwards

        QTest::newRow("missing folder is created")
            << QByteArray("db-1") << QByteArray() << false << QByteArray("db-1");
        QTest::newRow("present and different: untouched")
            << QByteArray("db-new") << QByteArray("db-old") << false << QByteArray("db-old");
        QTest::newRow("none shipped") << QByteArray() << QByteArray() << false << QByteArray();
        QTest::newRow("clash is a file")
            << QByteArray("db-1") << QByteArray() << true << QByteArray();
    }

    void copyMmdb() {
        QFETCH(QByteArray, inResources);
        QFETCH(QByteArray, alreadyThere);
        QFETCH(bool, clashIsAFile);
        QFETCH(QByteArray, expected);

        FakeResources resources;
        if (!inResources.isEmpty()) {
            writeFile(resources.path() + "/Country.mmdb", inResources);
        }
        const QString clash = Paths::applicationSupportDirectory() + "/clash";
        const QString target = clash + "/Country.mmdb";
        QDir().mkpath(Paths::applicationSupportDirectory());
        if (clashIsAFile) {
            writeFile(clash, "not a folder");
        }
        if (!alreadyThere.isEmpty()) {
            QDir().mkpath(clash);
            writeFile(target, alreadyThere);
        }

        Harness harness(resources.path()); // registration copies
        if (expected.isEmpty()) {
            QVERIFY(!QFileInfo(target).isFile());
        } else {
            QCOMPARE(readFile(target), expected);
        }
        QVERIFY(!QFile::exists(target + ".part"));
        if (clashIsAFile) {
            QCOMPARE(readFile(clash), QByteArray("not a folder"));
            QFile::remove(clash);
        }
    }

    void staleProxyMarker() {
        FakeResources resources;
        const StaleProxyMarker marker;
        {
            Harness harness(resources.path());
            harness.callAndWait("turnOnProxy", QVariantMap{{"port", "7894"}});
            QVERIFY(marker.exists());
            harness.callAndWait("turnOffProxy", QVariantMap());
            QVERIFY(!marker.exists());
            harness.callAndWait("turnOnProxy", QVariantMap{{"port", "7894"}});
            QVERIFY(marker.exists());
        } // the process "crashes": nothing turned the proxy off
        QCOMPARE(resources.helperCalls().size(), 3);

        Harness next(resources.path()); // a new start finds the marker
        QVERIFY(!marker.exists());
        QCOMPARE(resources.helperCalls().size(), 4);
        QCOMPARE(resources.helperCalls().last(),
                 QString("[-mode][off][-http-port][7890][-sock-port][7890]"));
        QVERIFY(!VandletPlugin::clearStaleProxy());
        QCOMPARE(resources.helperCalls().size(), 4);
    }

    void quitTurnsProxyOff() {
        FakeResources resources;
        Harness harness(resources.path());
        harness.callAndWait("turnOnProxy", QVariantMap{{"port", "7895"}});
        VandletPlugin::instance()->willTerminateNotification();
        QVERIFY(!VandletPlugin::instance()->isSystemProxyOn());
        QCOMPARE(resources.helperCalls().last(),
                 QString("[-mode][off][-http-port][7890][-sock-port][7890]"));
        QVERIFY(!StaleProxyMarker().exists());
        // The application is not told.
        QCOMPARE(harness.events, QStringList({"reply:turnOnProxy", "proxySync:1"}));
    }

    // Quitting while a turn-on is still running: the turn-off must come last.
    void quitWaitsForRunningHelper() {
        FakeResources resources;
        resources.setHelperDelay("1");
        Harness harness(resources.path());
        auto on = harness.call("turnOnProxy", QVariantMap{{"port", "7896"}});
        QTest::qWait(200);
        VandletPlugin::instance()->willTerminateNotification();
        const QStringList calls = resources.helperCalls();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.last(), QString("[-mode][off][-http-port][7890][-sock-port][7890]"));
    }

    void resourceFolderLookup() {
        FakeResources resources;
        qputenv(VandletResources::overrideVariable, resources.path().toUtf8());
        QCOMPARE(VandletResources::folder(), std::optional<QString>(resources.path()));
        qputenv(VandletResources::overrideVariable, "/nonexistent/vandlet");
        QCOMPARE(VandletResources::folder(), std::nullopt);
        QCOMPARE(VandletResources::architectureFolder("x86_64"), QString("x64"));
        QCOMPARE(VandletResources::architectureFolder("arm64"), QString("arm64"));
    }

private:
    static void writeFile(const QString &path, const QByteArray &data) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }
    static QByteArray readFile(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QTEST_MAIN(TstVandletPlugin)
#include "tst_vandlet_plugin.moc"
