/*
 * Drives the system-proxy plug-in through the fixture's Harness and FakeResources. Harness sends
 * method calls over the channel and records each reply and each "proxySync" the plug-in sends back
 * as events. FakeResources supplies a resource folder with a fake helper whose calls, exit status,
 * output and delay a test can set. The checks cover the reply and status of each command and the
 * order of reply and sync. They also cover the stale-proxy marker left while the proxy is on, the
 * helper's execute bits, and the Country.mmdb copy made at registration.
 */
#include "platform/paths.h"
#include "plugin/src/stale_proxy_marker.h"
#include "plugin/src/vandlet_plugin.h"
#include "plugin/src/vandlet_resources.h"

#include "plugin_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <memory>

class TstVandletPlugin : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs init before every test function and before every data row. Each case therefore
    // starts with no marker and no copied clash folder. A marker left by one case would make the
    // next Harness turn the proxy off at registration and add an unexpected helper call.
    void init() {
        StaleProxyMarker().clear();
        QDir(Paths::applicationSupportDirectory() + "/clash").removeRecursively();
    }

    // A reply of "notImplemented" or "error" names a kind of outcome, not a value. For those rows
    // protocol() checks only which kind of error came back.
    void protocol_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<QStringList>("helperCalls");
        QTest::addColumn<QString>("sync"); // empty: no "proxySync"

        // The expected run folder is built from the home folder, so the row holds on any user's
        // machine.
        const QString home = QDir::homePath();
        const QVariantMap onArgs{{"configUrl", "/x/a.yaml"},
                                 {"port", "7891"},
                                 {"workingPath", "/x"},
                                 {"configName", "a.yaml"},
                                 {"logName", "clash.log"}};
        const QStringList on7891{helperOnCall("7891")};
        // Built with false because no turn-on came before this turn-off in its row.
        const QStringList off{helperOffCall(false)}; // nothing saved to give back

        // Reply texts are compared exactly, trailing space included.
        QTest::newRow("turn on") << "turnOnProxy" << QVariant(onArgs)
                                 << QVariant("PROXY_METHOD_TURN_ON ") << on7891 << "1";
        // Without a usable port nothing is switched and nothing changes.
        QTest::newRow("turn on, port not a text")
            << "turnOnProxy" << QVariant(QVariantMap{{"port", 7891}}) << QVariant("error")
            << QStringList() << "";
        QTest::newRow("turn on, no map")
            << "turnOnProxy" << QVariant("7891") << QVariant("error") << QStringList() << "";
        // The arguments carry another port, yet the row expects the same fixed off call as any
        // other turn-off.
        QTest::newRow("turn off, always 7890")
            << "turnOffProxy" << QVariant(QVariantMap{{"port", "1234"}})
            << QVariant("PROXY_METHOD_TURN_OFF ") << off << "0";
        QTest::newRow("get mode") << "getProxyMode" << QVariant() << QVariant("getMode ")
                                  << QStringList() << "";
        QTest::newRow("set mode") << "proxyMode" << QVariant("Global") << QVariant("setMode ")
                                  << QStringList() << "";
        // An empty map is accepted; with nothing turned on, the answer is the integer 0.
        QTest::newRow("status before anything")
            << "proxyStatus" << QVariant(QVariantMap()) << QVariant(0) << QStringList() << "";
        QTest::newRow("switch server")
            << "switchServer" << QVariant("node A") << QVariant("") << QStringList() << "";
        QTest::newRow("run dir") << "getClashRunDir" << QVariant()
                                 << QVariant(home + "/.config/clash") << QStringList() << "";
        // Method names are matched exactly and case-sensitively, so a longer name or a lower-case
        // one is unknown.
        QTest::newRow("unknown") << "turnOnProxyNow" << QVariant() << QVariant("notImplemented")
                                 << QStringList() << "";
        QTest::newRow("name differs in case")
            << "proxystatus" << QVariant() << QVariant("notImplemented") << QStringList() << "";
    }

    // The type id is compared as well as the value, so a reply with the right value but another
    // type fails. The events must be exactly the reply followed by at most one sync. A sync sent
    // before the reply, or a second sync, fails the list comparison.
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
        // For "notImplemented" the error text itself is checked. For "error" any other non-empty
        // error passes.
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

    // Only the prefix is fixed; the rest of the answer depends on the machine.
    void platformVersion() {
        FakeResources resources;
        Harness harness(resources.path());
        const CallOutcome outcome = harness.callAndWait("getPlatformVersion");
        QVERIFY(outcome.value.toString().startsWith("Linux "));
    }

    // A second turn-on at the same port still calls the helper, so the list holds the on call
    // twice. The final off call is built with true, unlike the protocol row where no turn-on came
    // first.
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
        const QString global = helperOnCall("7892");
        QCOMPARE(resources.helperCalls(), QStringList({global, global, helperOffCall(true)}));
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

        // The setup turn-on uses port 7891, so every turn-on here asks for another port.
        const QStringList on7892{helperOnCall("7892")};
        const QStringList off{helperOffCall(true)};
        QTest::newRow("on") << false << false << "turnOnProxy" << QVariant("7892") << true << 1
                            << on7892 << "1";
        // A first turn-on the helper refuses reports an error and sends sync "0", the state that
        // still holds.
        QTest::newRow("on, helper fails")
            << false << true << "turnOnProxy" << QVariant("7892") << false << 0 << on7892 << "0";
        // A failed turn-on while already on keeps status 1 and sends sync "1": the earlier proxy
        // is still in place.
        QTest::newRow("on again at another port, helper fails")
            << true << true << "turnOnProxy" << QVariant("7892") << false << 1 << on7892 << "1";
        // A failed turn-off likewise leaves the proxy on and says so with sync "1".
        QTest::newRow("off, helper fails")
            << true << true << "turnOffProxy" << QVariant() << false << 1 << off << "1";
        QTest::newRow("off") << true << false << "turnOffProxy" << QVariant() << true << 0 << off
                             << "0";
        // Each port text here is refused before the helper runs, with no sync and status 0. The
        // texts are zero, empty, above 65535, negative, containing a letter, and with a leading
        // zero.
        for (const char *port : {"0", "", "70000", "-1", "78x", "07891"}) {
            QTest::addRow("on, port \"%s\" refused", port)
                << false << false << "turnOnProxy" << QVariant(port) << false << 0 << QStringList()
                << "";
        }
        // A refused port while the proxy is on leaves it on: status stays 1, with no helper call
        // and no sync.
        QTest::newRow("on again, port \"0\" refused")
            << true << false << "turnOnProxy" << QVariant("0") << false << 1 << QStringList() << "";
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
            QVERIFY(
                harness.callAndWait("turnOnProxy", QVariantMap{{"port", "7891"}}).error.isEmpty());
        }
        // Counted before the command so the setup turn-on's helper call is left out of the
        // comparison.
        const qsizetype callsBefore = resources.helperCalls().size();
        // Set only after setup, so the setup turn-on still succeeds.
        resources.setHelperFails(helperFails);
        // Cleared so the setup's reply and sync are not taken for the command's own.
        harness.events.clear();

        QVariantMap arguments;
        // An invalid port means no "port" key at all; the turn-off rows use this.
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
        // The plug-in's own flag must agree with the status the channel reports.
        QCOMPARE(VandletPlugin::instance()->isSystemProxyOn(), statusAfter == 1);
    }

    // The helper could not save the user's settings and so changed nothing: a marker left now
    // would make the next start clear the very settings it protected. One already there (the
    // proxy is ours from before) stays.
    void unsavedSettingsLeaveNoMarker_data() {
        QTest::addColumn<bool>("onBefore");
        QTest::newRow("first turn-on") << false;
        QTest::newRow("turned on again") << true;
    }

    // With the helper exiting with this code the turn-on fails. Whether a marker exists, and
    // whether it holds saved settings, then equals onBefore. The first turn-on leaves none, and a
    // marker from the earlier successful turn-on is kept.
    void unsavedSettingsLeaveNoMarker() {
        QFETCH(bool, onBefore);
        FakeResources resources;
        Harness harness(resources.path());
        if (onBefore) {
            QVERIFY(
                harness.callAndWait("turnOnProxy", QVariantMap{{"port", "7891"}}).error.isEmpty());
        }
        resources.setHelperExitCode(4);
        const CallOutcome on = harness.callAndWait("turnOnProxy", QVariantMap{{"port", "7892"}});
        QVERIFY(!on.error.isEmpty());
        QCOMPARE(StaleProxyMarker().exists(), onBefore);
        QCOMPARE(StaleProxyMarker().hasSavedSettings(), onBefore);
        QCOMPARE(harness.callAndWait("proxyStatus").value, QVariant(onBefore ? 1 : 0));
    }

    void withoutResourceFolder() {
        // With no resource folder the turn-on fails with the warning expected here. A sync of "0"
        // still follows the reply, and no marker is written.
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
        // Counts event-loop turns while the helper is slowed: at 50 ms a tick, at least 10 ticks
        // means the loop kept running for at least half a second.
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(50);
        auto on = harness.call("turnOnProxy", QVariantMap{{"port", "7893"}});
        // Sent while the turn-on is still running. It must be answered after it, with the status 1
        // that the turn-on left.
        auto status = harness.call("proxyStatus");
        QTRY_VERIFY_WITH_TIMEOUT(status->done, 20000);
        QVERIFY2(ticks >= 10, qPrintable(QString("only %1 timer ticks").arg(ticks)));
        QVERIFY(on->done);
        QCOMPARE(status->value, QVariant(1));
        // Only the first two events are fixed: the turn-on's reply and its sync, before anything
        // the status call adds.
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

    // The helper's rights are its execute bits, given back as the user: nothing is ever run
    // through an elevation program, and no shell sees the folder's name.
    void rightsCheck() {
        QFETCH(QString, helperSays);
        QFETCH(bool, granted);
        // The folder name holds quotes, spaces and a $(...) command. If any shell expanded it, a
        // file named pwned would appear in the working folder or the resource folder, and the last
        // two checks look for exactly that.
        FakeResources resources("res \"x\" $(touch pwned) 'y'");
        resources.setHelperSays(helperSays);
        // Leaves owner read/write and group read, so the helper starts without any execute bit.
        QFile::setPermissions(resources.helperPath(), QFileDevice::ReadOwner |
                                                          QFileDevice::WriteOwner |
                                                          QFileDevice::ReadGroup);
        const QByteArray path = qgetenv("PATH");
        // Puts the fixture's elevation folder first in PATH. Any elevation program looked up by
        // name is then the fixture's, which records its calls.
        qputenv("PATH", resources.elevationBin().toUtf8() + ":" + path);
        // Restores PATH whenever the function returns, including the early return of a failed
        // QCOMPARE.
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
        Harness harness(resources.path());

        // Starts opposite to the expected answer, so the comparison passes only if the callback
        // really set it.
        bool answer = !granted;
        bool done = false;
        QCoro::connect(VandletPlugin::instance()->checkPermmision(), this, [&](bool value) {
            answer = value;
            done = true;
        });
        QTRY_VERIFY(done);
        QCOMPARE(answer, granted);

        const CallOutcome on = harness.callAndWait("turnOnProxy", QVariantMap{{"port", "7890"}});
        QCOMPARE(resources.elevationCalls(), QStringList());
        const QFileDevice::Permissions executable = QFileDevice::ExeOwner | QFileDevice::ExeGroup;
        // When the check reports rights, the helper keeps no execute bits and the turn-on fails.
        // When it does not, owner and group execute bits are given back and the turn-on succeeds.
        QCOMPARE(QFileInfo(resources.helperPath()).permissions() & executable,
                 granted ? QFileDevice::Permissions() : executable);
        QCOMPARE(on.error.isEmpty(), !granted); // not made executable: it cannot run
        QVERIFY(!QFile::exists(QDir::currentPath() + "/pwned"));
        QVERIFY(!QFile::exists(resources.path() + "/pwned"));
    }

    // Execute bits are given back only to a helper that is what it seems: never through a
    // symbolic link, never in a folder anyone may write to.
    void executeBitsRefused_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("problem");
        QTest::newRow("helper is a symbolic link") << "helper link"
                                                   << "is a symbolic link";
        QTest::newRow("folder is a symbolic link") << "folder link"
                                                   << "is a symbolic link";
        QTest::newRow("folder writable by everyone") << "open folder"
                                                     << "writable by every user";
        QTest::newRow("helper is a folder") << "helper folder"
                                            << "is not a regular file";
    }

    // The helper's output says it is not executable, and both the helper and an outside copy are
    // made non-executable. Each layout then puts something in the plug-in's way. The check is that
    // no execute bit appears on the watched file and no elevation program runs.
    void executeBitsRefused() {
        QFETCH(QString, layout);
        QFETCH(QString, problem);
        FakeResources resources;
        resources.setHelperSays("proxy-helper is not executable");
        QTemporaryDir elsewhere;
        const QString target = elsewhere.path() + "/real-helper";
        QFile::copy(resources.helperPath(), target);
        const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QFile::setPermissions(target, readable);
        QFile::setPermissions(resources.helperPath(), readable);
        QString folder = resources.path();
        QString watched = resources.helperPath();
        // For the link layouts the watched file is the real one behind the link, since permissions
        // read through the link follow it.
        if (layout == "helper link") {
            QFile::remove(resources.helperPath());
            QVERIFY(QFile::link(target, resources.helperPath()));
            watched = target;
        } else if (layout == "folder link") {
            folder = elsewhere.path() + "/linked-vandlet";
            QVERIFY(QFile::link(resources.path(), folder));
        } else if (layout == "open folder") {
            // These permissions are expected to be refused as writable by every user.
            QVERIFY(QFile::setPermissions(resources.path(), QFileDevice::Permissions(0x7777)));
        } else if (layout == "helper folder") {
            QFile::remove(resources.helperPath());
            QVERIFY(QDir().mkdir(resources.helperPath()));
            watched = target;
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", resources.elevationBin().toUtf8() + ":" + path);
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
        // For "folder link" the plug-in is given the link, not the real folder.
        Harness harness(folder);

        // Anchored at the start and ending with the row's problem text, escaped so it is matched
        // literally. The warning is expected to name the reason the bits were withheld.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^proxy-helper is not executable and was left so: "
                                                ".*" +
                                                QRegularExpression::escape(problem)));
        harness.callAndWait("turnOnProxy", QVariantMap{{"port", "7890"}});
        const QFileDevice::Permissions anyExecute =
            QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        // Owner, group and other execute bits are all checked here, not just the two the plug-in
        // would give back.
        QCOMPARE(QFileInfo(watched).permissions() & anyExecute, QFileDevice::Permissions());
        QCOMPARE(resources.elevationCalls(), QStringList());
    }

    // Without a resource folder the rights check answers false rather than never answering.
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

    // Empty byte arrays mean absent: no shipped file, no existing copy, or no file expected
    // afterwards.
    void copyMmdb_data() {
        QTest::addColumn<QByteArray>("inResources");  // empty: no file
        QTest::addColumn<QByteArray>("alreadyThere"); // empty: none
        QTest::addColumn<bool>("clashIsAFile");
        QTest::addColumn<QByteArray>("expected"); // empty: no file afterwards

        QTest::newRow("missing folder is created")
            << QByteArray("db-1") << QByteArray() << false << QByteArray("db-1");
        // An existing copy is kept even when its content differs from the shipped one.
        QTest::newRow("present and different: untouched")
            << QByteArray("db-new") << QByteArray("db-old") << false << QByteArray("db-old");
        QTest::newRow("none shipped") << QByteArray() << QByteArray() << false << QByteArray();
        // A plain file named clash where the folder should be blocks the copy and is left
        // unchanged.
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
        // Only the parent is made, so the clash folder itself is missing unless a row creates it.
        QDir().mkpath(Paths::applicationSupportDirectory());
        if (clashIsAFile) {
            writeFile(clash, "not a folder");
        }
        if (!alreadyThere.isEmpty()) {
            QDir().mkpath(clash);
            writeFile(target, alreadyThere);
        }

        // The copy happens while the Harness registers the plug-in, so the checks follow directly.
        Harness harness(resources.path()); // registration copies
        if (expected.isEmpty()) {
            QVERIFY(!QFileInfo(target).isFile());
        } else {
            QCOMPARE(readFile(target), expected);
        }
        // In every row, no file with the ".part" suffix remains next to the target.
        QVERIFY(!QFile::exists(target + ".part"));
        if (clashIsAFile) {
            QCOMPARE(readFile(clash), QByteArray("not a folder"));
            // Removed here so the tests after this one find no file named clash.
            QFile::remove(clash);
        }
    }

    void staleProxyMarker() {
        FakeResources resources;
        const StaleProxyMarker marker;
        {
            Harness harness(resources.path());
            harness.callAndWait("turnOnProxy", QVariantMap{{"port", "7894"}});
            // The marker exists exactly while a turn-on is in effect.
            QVERIFY(marker.exists());
            harness.callAndWait("turnOffProxy", QVariantMap());
            QVERIFY(!marker.exists());
            harness.callAndWait("turnOnProxy", QVariantMap{{"port", "7894"}});
            QVERIFY(marker.exists());
        } // the process "crashes": nothing turned the proxy off
        // On, off and on: the Harness going away turned nothing off.
        QCOMPARE(resources.helperCalls().size(), 3);

        // Registering again finds the marker, turns the proxy off with one helper call, and
        // removes the marker.
        Harness next(resources.path()); // a new start finds the marker
        QVERIFY(!marker.exists());
        QCOMPARE(resources.helperCalls().size(), 4);
        QCOMPARE(resources.helperCalls().last(), helperOffCall(true));
        // With the marker gone there is nothing to clear: false, and no further helper call.
        QVERIFY(!VandletPlugin::clearStaleProxy());
        QCOMPARE(resources.helperCalls().size(), 4);
    }

    void quitTurnsProxyOff() {
        FakeResources resources;
        Harness harness(resources.path());
        harness.callAndWait("turnOnProxy", QVariantMap{{"port", "7895"}});
        // Turning off at quit finishes before the call returns. The flag, the helper call and the
        // marker are all settled by the next line.
        VandletPlugin::instance()->willTerminateNotification();
        QVERIFY(!VandletPlugin::instance()->isSystemProxyOn());
        QCOMPARE(resources.helperCalls().last(), helperOffCall(true));
        QVERIFY(!StaleProxyMarker().exists());
        // The application is not told.
        QCOMPARE(harness.events, QStringList({"reply:turnOnProxy", "proxySync:1"}));
    }

    // Quitting while a turn-on is still running: the turn-off must come last.
    void quitWaitsForRunningHelper() {
        FakeResources resources;
        resources.setHelperDelay("1");
        Harness harness(resources.path());
        // The turn-on's helper is slowed and still running when quit arrives 200 ms later.
        auto on = harness.call("turnOnProxy", QVariantMap{{"port", "7896"}});
        QTest::qWait(200);
        VandletPlugin::instance()->willTerminateNotification();
        const QStringList calls = resources.helperCalls();
        // Exactly two calls, with the off call last: quit waited for the running turn-on instead
        // of racing it.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.last(), helperOffCall(true));
    }

    void resourceFolderLookup() {
        FakeResources resources;
        // The override variable is taken when it names an existing folder. A folder that does not
        // exist yields no folder at all.
        qputenv(VandletResources::overrideVariable, resources.path().toUtf8());
        QCOMPARE(VandletResources::folder(), std::optional<QString>(resources.path()));
        qputenv(VandletResources::overrideVariable, "/nonexistent/vandlet");
        QCOMPARE(VandletResources::folder(), std::nullopt);
        // x86_64 maps to x64, while arm64 keeps its name.
        QCOMPARE(VandletResources::architectureFolder("x86_64"), QString("x64"));
        QCOMPARE(VandletResources::architectureFolder("arm64"), QString("arm64"));
    }

private:
    static void writeFile(const QString &path, const QByteArray &data) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }
    // A file that cannot be opened reads as empty, so copyMmdb tests absence with isFile rather
    // than by content.
    static QByteArray readFile(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QTEST_MAIN(TstVandletPlugin)
#include "tst_vandlet_plugin.moc"
