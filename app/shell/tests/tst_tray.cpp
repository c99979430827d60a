// The tray's menu against a real engine whose plug-in end and store are the test's: the proxy
// switch and the mode go through the engine and the menu follows what the engine reports. Also
// the desktop settings (the login entry, the preferences), the proxy turned on at start, and the
// tray's absence on a display without one.

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "engine/ffi_clash_helper.h"
#include "platform/binary_messenger.h"
#include "platform/method_channel.h"
#include "platform/preferences_store.h"
#include "shell/frame/autostart_entry.h"
#include "shell/frame/desktop_settings.h"
#include "shell/frame/proxy_at_start.h"
#include "shell/frame/tray_icon.h"
#include "shell/frame/tray_menu.h"
#include "shell/frame/tray_settings.h"
#include "shell/frame/units.h"
#include "shell/localisation/s.h"
#include "utils/tests/test_support.h"

#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Every slot drives a real ClashEngine wired to test doubles: its plug-in calls arrive at a local
// channel handler, its HTTP controller is a fake service, and its store writes a temporary file.
// init rebuilds the store and the engine for each slot, and cleanup tears the engine down.
class TestTray : public QObject {
    Q_OBJECT

private:
    // Shared by the engine and m_plugin, so each method call the engine makes reaches the handler
    // set in initTestCase.
    BinaryMessenger m_messenger;
    std::unique_ptr<MethodChannel> m_plugin;
    // Method names in the order the plug-in side received them; cleared in init, so each slot sees
    // only its own calls.
    QStringList m_pluginCalls;
    // The answer to "proxyStatus": 0 reads as off and 1 as on, as the switch and start-up tests
    // use it.
    int m_status = 0;
    // Answers 204 with an empty body to every request; its address is both the engine's listen
    // address and the external controller written into test configurations.
    FakeHttpService m_service;
    QTemporaryDir m_home;
    // Recreated in init; the engine holds the storage and the storage holds the preferences, so
    // members are declared in that order and destroyed in reverse, engine first.
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<ProxyStorage> m_storage;
    std::unique_ptr<ClashEngine> m_engine;

    /// The item named so in the visual tree (Repeater delegates are not QObject children).
    static QQuickItem *findItem(QQuickItem *item, const QString &name) {
        // Depth-first search through childItems, since Repeater delegates are only reachable that
        // way; returns the first match in pre-order, or null when nothing has the name.
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = findItem(child, name))
                return found;
        return nullptr;
    }

    /// A program file the login entry may name.
    QString makeProgram(const QString &name) {
        // A shebang line plus owner read, write and execute permission make a file that the login
        // entry accepts as a program, unlike the missing or relative paths it refuses.
        const QString path = m_home.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    /// A configuration with a usable port, written where the engine looks for it.
    ClashConfigPtr useConfig(const QString &name) {
        // The text sets mixed port 7891 and points the external controller at the fake service. It
        // is parsed into the config and written to the config's local path, so the engine finds on
        // disk the same configuration it holds as currentConfig.
        auto config =
            ClashConfig::create(QStringLiteral("http://example.test/tray.yaml"), {}, name);
        const QByteArray text =
            "mixed-port: 7891\nexternal-controller: " + m_service.address().toUtf8() + "\n";
        config->parseDocument(std::string_view(text.constData(), size_t(text.size())));
        // getLocalPath is asynchronous, so runTask waits for its result before the file is written
        // there.
        QFile file(runTask(config->getLocalPath()));
        file.open(QIODevice::WriteOnly);
        file.write(text);
        m_engine->currentConfig = config;
        return config;
    }

private slots:
    void initTestCase() {
        // Loading the catalogue first makes S::current usable by the menu labels and the drawer.
        S::load(QLocale(QLocale::English));
        // Plug-in resources are pointed at a directory inside the temporary home that is never
        // created.
        qputenv("ORVANTA_PLUGIN_RESOURCES", m_home.filePath("no-resources").toUtf8());
        m_service.handler = [](const RecordedRequest &) { return FakeReply{204, ""}; };
        m_service.start();
        FFIClashHelper::setListenAddress(m_service.address());
        m_plugin = std::make_unique<MethodChannel>("vandlet", &m_messenger, ChannelSide::Plugin);
        // "proxyStatus" answers with m_status; every other method succeeds with no value, so
        // switching calls only need to be recorded.
        m_plugin->setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
            m_pluginCalls << call.method;
            if (call.method == "proxyStatus")
                result.success(m_status);
            else
                result.success();
        });
    }

    void init() {
        m_pluginCalls.clear();
        m_status = 0;
        // A preferences file named after the running slot keeps stored settings from leaking from
        // one slot into the next.
        m_preferences = std::make_unique<PreferencesStore>(
            m_home.filePath(QString("prefs-%1.json").arg(QTest::currentTestFunction())));
        m_storage = std::make_unique<ProxyStorage>(*m_preferences);
        m_engine = std::make_unique<ClashEngine>(m_storage.get(), &m_messenger,
                                                 FFIClashHelper::getInstance());
        // disable must report no error, so each slot starts without a login entry whatever a
        // previous slot left.
        QVERIFY(AutostartEntry::disable().isEmpty());
    }
    void cleanup() {
        // The short wait lets queued work from the slot finish before the engine it targets is
        // destroyed.
        QTest::qWait(50);
        m_engine.reset();
    }

    void proxySwitchGoesThroughTheEngineAndFollowsIt() {
        TrayMenu menu(m_engine.get(), m_preferences.get());
        menu.start();
        // start asks the engine for the proxy status, which shows up as a "proxyStatus" call on
        // the plug-in side.
        QTRY_VERIFY(m_pluginCalls.contains("proxyStatus"));
        QVERIFY(!menu.proxyOn());
        QVERIFY(!menu.proxyAction()->isChecked());

        // The engine decides from its own status: on now, so the switch turns it off.
        m_status = 1;
        // With m_status at 1 the engine reads the proxy as on, so the switch asks the plug-in to
        // turn it off.
        menu.proxyAction()->trigger();
        QTRY_VERIFY(m_pluginCalls.contains("turnOffProxy"));
        // The check mark shows the engine's state, not the click.
        QVERIFY(!menu.proxyAction()->isChecked());

        // A change made anywhere (home panel, plug-in) reaches the menu and the icon.
        QSignalSpy changed(&menu, &TrayMenu::changed);
        // Emitting the engine's status signal directly stands in for a change made elsewhere; the
        // menu must update its state, its check mark and emit changed.
        emit m_engine->proxyStatusStream(1);
        QTRY_VERIFY(menu.proxyOn());
        QVERIFY(menu.proxyAction()->isChecked());
        QVERIFY(changed.count() > 0);
        m_status = 0;
        emit m_engine->proxyStatusStream(0);
        QTRY_VERIFY(!menu.proxyOn());
        QVERIFY(!menu.proxyAction()->isChecked());
    }

    void switchTurnsTheProxyOnWithTheCurrentConfiguration() {
        // With a current configuration and status 0, the switch asks for the proxy to be turned
        // on.
        useConfig("Home");
        TrayMenu menu(m_engine.get(), m_preferences.get());
        menu.proxyAction()->trigger();
        QTRY_VERIFY(m_pluginCalls.contains("turnOnProxy"));
    }

    void modeGoesToTheEngineAndFollowsOtherChanges() {
        TrayMenu menu(m_engine.get(), m_preferences.get());
        menu.start();
        // No stored mode: the engine answers "Rule".
        QTRY_COMPARE(menu.mode(), QString("Rule"));
        QVERIFY(menu.ruleAction()->isChecked());
        QCOMPARE(menu.globalAction()->text(), S::current().modeGlobal());

        menu.globalAction()->trigger();
        // Saving the mode is asynchronous, so QTRY keeps polling runTask(m_storage->mode()) until
        // "Global" has been stored.
        QTRY_COMPARE(runTask(m_storage->mode()), QString("Global"));
        QTRY_COMPARE(menu.mode(), QString("Global"));
        QVERIFY(menu.globalAction()->isChecked());
        QVERIFY(!menu.ruleAction()->isChecked());

        // Chosen on the home page or by the command-line tool: shown at the next change or
        // when the menu opens.
        runTask(m_storage->saveMode("Rule"));
        // Emitting switchServerStream makes the menu read the stored mode again, which picks up
        // the "Rule" saved behind its back.
        emit m_engine->switchServerStream("B");
        QTRY_COMPARE(menu.mode(), QString("Rule"));
        runTask(m_storage->saveMode("Global"));
        // refresh is a task; runTask waits for it, so the stored "Global" is visible right away
        // without QTRY.
        runTask(menu.refresh());
        QCOMPARE(menu.mode(), QString("Global"));
    }

    void configurationAndNodeLinesAreReadOnly() {
        TrayMenu menu(m_engine.get(), m_preferences.get());
        runTask(menu.refresh());
        // The label comes from the catalogue even though English was loaded, since the one
        // catalogue serves every locale; "-" stands for no current configuration.
        QCOMPARE(menu.configLine()->text(), QString::fromUtf8("配置：-"));
        // The configuration and node lines only show information and cannot be triggered.
        QVERIFY(!menu.configLine()->isEnabled());
        QVERIFY(!menu.nodeLine()->isEnabled());
        useConfig("Office");
        // The config switch is announced before start, and the line must still come to show the
        // configuration's name.
        emit m_engine->switchConfigStream(m_engine->currentConfig);
        menu.start();
        QTRY_COMPARE(menu.configLine()->text(), QString::fromUtf8("配置：Office"));
    }

    void windowAndQuitEntriesAskTheFrame() {
        TrayMenu menu(m_engine.get(), m_preferences.get());
        QSignalSpy show(&menu, &TrayMenu::showWindowRequested);
        QSignalSpy quit(&menu, &TrayMenu::quitRequested);
        menu.showWindowAction()->trigger();
        QCOMPARE(show.count(), 1);
        QCOMPARE(quit.count(), 0);
        menu.quitAction()->trigger();
        QCOMPARE(quit.count(), 1);
        // Every action is in the menu, in one piece.
        const QList<QAction *> entries = menu.entries();
        // Every action with a check or a command must be among the menu entries.
        for (QAction *action :
             {menu.proxyAction(), menu.ruleAction(), menu.globalAction(), menu.keepInTrayAction(),
              menu.startAtLoginAction(), menu.proxyOnAtStartAction(), menu.quitAction()})
            QVERIFY(entries.contains(action));
    }

    void settingsEntriesAreStored() {
        TrayMenu menu(m_engine.get(), m_preferences.get());
        // A fresh preferences file means every setting starts off.
        QVERIFY(!menu.keepInTrayAction()->isChecked());
        QSignalSpy keep(&menu, &TrayMenu::keepInTrayChanged);
        menu.keepInTrayAction()->trigger();
        QVERIFY(TraySettings::keepInTray(*m_preferences));
        QCOMPARE(keep.count(), 1);
        // keepInTrayChanged carries the new value, true after the first trigger.
        QCOMPARE(keep.first().first().toBool(), true);
        menu.proxyOnAtStartAction()->trigger();
        QVERIFY(TraySettings::proxyOnAtStart(*m_preferences));
        menu.proxyOnAtStartAction()->trigger();
        QVERIFY(!TraySettings::proxyOnAtStart(*m_preferences));
        // The drawer's switches are told to read the settings again.
        QSignalSpy drawer(DesktopSettings::instance(), &DesktopSettings::changed);
        // Each toggle also tells the shared DesktopSettings instance, so the drawer's switches
        // read the store again; this third toggle leaves the setting on.
        menu.proxyOnAtStartAction()->trigger();
        QCOMPARE(drawer.count(), 1);
        QVERIFY(menu.proxyOnAtStartAction()->isChecked());
        // The login entry's check mark says whether the entry is there, whatever happened.
        menu.startAtLoginAction()->trigger();
        // Enabling can fail, for example when the test program is not accepted as a program to
        // start, so the check mark mirrors isEnabled instead of the click.
        QCOMPARE(menu.startAtLoginAction()->isChecked(), AutostartEntry::isEnabled());
        menu.startAtLoginAction()->setChecked(true);
        // The action is forced to checked first, so the trigger unchecks it and the entry must be
        // removed.
        menu.startAtLoginAction()->trigger(); // unchecks: removes
        QVERIFY(!AutostartEntry::isEnabled());
        QVERIFY(!menu.startAtLoginAction()->isChecked());
    }

    void settingsRoundTripThroughTheSharedFile() {
        const QString path = m_home.filePath("shared-prefs.json");
        // Two stores on one file stand for the app and the command-line tool; a value written
        // through one must be read through the other.
        PreferencesStore app(path);
        PreferencesStore cli(path);
        // Absent keys (a store from before these settings) read as off.
        QVERIFY(app.setString("STORAGE_KEY_OTHER", "kept").ok());
        QVERIFY(!TraySettings::keepInTray(cli));
        QVERIFY(!TraySettings::proxyOnAtStart(cli));
        QVERIFY(TraySettings::setKeepInTray(true, app).ok());
        QVERIFY(TraySettings::setProxyOnAtStart(true, cli).ok());
        QVERIFY(TraySettings::keepInTray(cli));
        QVERIFY(TraySettings::proxyOnAtStart(app));
        QVERIFY(TraySettings::setKeepInTray(false, cli).ok());
        QVERIFY(!TraySettings::keepInTray(app));
        // Writing the tray settings leaves unrelated keys in the shared file as they were.
        QCOMPARE(cli.getString("STORAGE_KEY_OTHER"), std::optional<QString>("kept"));
    }

    void autostartEntryExec_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("exec");
        // The expected Exec line for each program name: a plain path goes in as is, a path with a
        // space is quoted, $ and " are backslash-escaped inside the quotes, and % is doubled; %1
        // is replaced by the home path.
        QTest::addRow("plain") << "Orvanta"
                               << "Exec=%1/Orvanta";
        QTest::addRow("space quoted") << "my apps/Orvanta"
                                      << "Exec=\"%1/my apps/Orvanta\"";
        QTest::addRow("dollar and quote escaped") << "a$b\"c/Orvanta"
                                                  << "Exec=\"%1/a\\\\$b\\\\\"c/Orvanta\"";
        QTest::addRow("percent doubled") << "100%/Orvanta"
                                         << "Exec=%1/100%%/Orvanta";
    }
    void autostartEntryExec() {
        QFETCH(QString, name);
        QFETCH(QString, exec);
        // mkpath creates the directories a name with slashes needs before the program file is
        // written.
        QDir(m_home.path()).mkpath(QFileInfo(m_home.filePath(name)).path());
        const QString program = makeProgram(name);
        QCOMPARE(AutostartEntry::enable(program), QString());
        const QString expectedPath =
            qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/orvanta.desktop";
        QCOMPARE(AutostartEntry::filePath(), expectedPath);
        QVERIFY(AutostartEntry::isEnabled());
        QFile file(expectedPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        QCOMPARE(lines.first(), QString("[Desktop Entry]"));
        for (const char *line : {"Type=Application", "Name=Orvanta", "Terminal=false"})
            QVERIFY2(lines.contains(line), line);
        QVERIFY2(lines.contains(exec.arg(m_home.path())), qPrintable(lines.join('\n')));
        // Checked by the desktop's own validator where it is installed.
        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        // The validator is optional; without it only the line checks above apply.
        if (!validator.isEmpty()) {
            QProcess check;
            check.start(validator, {expectedPath});
            QVERIFY(check.waitForFinished());
            QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
        }
        QCOMPARE(AutostartEntry::disable(), QString());
        QVERIFY(!QFile::exists(expectedPath));
        // Nothing to remove is no error.
        QCOMPARE(AutostartEntry::disable(), QString());
    }

    void autostartEntryRefusesProgramsTheSessionCannotStart() {
        // A bare name, a path to a missing file and an empty path are each refused with an error
        // message, and no entry is left behind.
        QVERIFY(!AutostartEntry::enable("Orvanta").isEmpty());
        QVERIFY(!AutostartEntry::enable(m_home.filePath("missing/Orvanta")).isEmpty());
        QVERIFY(!AutostartEntry::enable(QString()).isEmpty());
        QVERIFY(!AutostartEntry::isEnabled());
    }

    void proxyAtStartWaitsForTheCore() {
        useConfig("Home");
        // Off: nothing is asked of the plug-in.
        m_engine->isInitialized = true;
        // With the setting off, run asks nothing of the plug-in, even with the core initialised.
        runTask(ProxyAtStart::run(m_engine.get(), *m_preferences));
        QVERIFY(m_pluginCalls.isEmpty());

        QVERIFY(TraySettings::setProxyOnAtStart(true, *m_preferences).ok());
        // Not before the core runs.
        m_engine->isInitialized = false;
        // The timer fires while run is waiting: it checks that nothing was turned on before the
        // core was ready, then marks the core initialised so run can go on.
        QTimer::singleShot(300, m_engine.get(), [this] {
            QVERIFY(!m_pluginCalls.contains("turnOnProxy"));
            m_engine->isInitialized = true;
        });
        runTask(ProxyAtStart::run(m_engine.get(), *m_preferences));
        // runTask keeps the event loop going, so the timer above has fired by the time this check
        // runs.
        QVERIFY(m_pluginCalls.contains("turnOnProxy"));

        // Already on: left alone.
        m_pluginCalls.clear();
        m_status = 1;
        // Status 1 means already on, so run leaves the proxy alone.
        runTask(ProxyAtStart::run(m_engine.get(), *m_preferences));
        QVERIFY(!m_pluginCalls.contains("turnOnProxy"));

        // A core that never starts: given up with a log line.
        m_status = 0;
        m_engine->isInitialized = false;
        LogCapture log;
        // With a 300 ms limit and a core that never initialises, run gives up without turning the
        // proxy on and logs exactly one line.
        runTask(ProxyAtStart::run(m_engine.get(), *m_preferences, std::chrono::milliseconds(300)));
        QVERIFY(!m_pluginCalls.contains("turnOnProxy"));
        QCOMPARE(log.count("the core did not start in time"), 1);
    }

    void noTrayIsReportedOnce() {
        // The offscreen display has no tray, like plain GNOME or Xvfb.
        LogCapture log;
        // The second install must return false without logging again, so the missing tray is
        // reported only once.
        QVERIFY(!TrayIcon::install(nullptr));
        QVERIFY(!TrayIcon::install(nullptr));
        QCOMPARE(log.count("no system tray"), 1);
        // With no tray, closing the last window still quits the application.
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
    }

    void desktopSettingsFollowTheStore() {
        // A DesktopSettings of its own over this slot's store, so this slot does not touch the
        // shared instance.
        DesktopSettings settings(m_preferences.get());
        QSignalSpy changed(&settings, &DesktopSettings::changed);
        QVERIFY(!settings.proxyOnAtStart());
        QVERIFY(!settings.keepInTray());
        settings.setProxyOnAtStart(true);
        settings.setKeepInTray(true);
        // Each setter emits changed once and writes through to the store.
        QCOMPARE(changed.count(), 2);
        QVERIFY(TraySettings::proxyOnAtStart(*m_preferences));
        QVERIFY(TraySettings::keepInTray(*m_preferences));
        // Changed elsewhere (tray menu, orvanta-cli): read again on refresh.
        QVERIFY(TraySettings::setProxyOnAtStart(false, *m_preferences).ok());
        // The getter reads the store, so a change written directly shows up without any call on
        // settings.
        QVERIFY(!settings.proxyOnAtStart());
        // startAtLogin reports whether the login entry exists, not a stored value.
        QCOMPARE(settings.startAtLogin(), AutostartEntry::isEnabled());
    }

    // The drawer's switches, rendered offscreen: no tray here, so no "keep in tray" switch.
    void drawerShowsTheDesktopSettings() {
        // The shared instance and TraySettings calls without a store argument both use the default
        // store, so this slot changes that store, not the per-slot file.
        DesktopSettings *settings = DesktopSettings::instance();
        settings->setProxyOnAtStart(false);
        QQuickView view;
        QStringList warnings;
        connect(view.engine(), &QQmlEngine::warnings, this, [&](const QList<QQmlError> &list) {
            for (const auto &e : list)
                warnings << e.toString();
        });
        // The width sets the scale factor used by the drawer's sizes.
        Units::instance()->setWindowWidth(390);
        view.setColor(QColor("#1A2039"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(320, 760);
        view.engine()->rootContext()->setContextProperty("catalogue", &S::current());
        QQmlComponent component(view.engine());
        // The drawer is built from inline QML under a URL in the module's resource prefix, with
        // the catalogue handed in as its texts.
        component.setData("import QtQuick\nimport Orvanta\n"
                          "HomeDrawer { texts: catalogue }\n",
                          QUrl("qrc:/Orvanta/drawer-test.qml"));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        view.setContent(QUrl("qrc:/Orvanta/drawer-test.qml"), &component, component.create());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *atStart = findItem(view.rootObject(), "drawerProxyOnAtStart");
        auto *atLogin = findItem(view.rootObject(), "drawerStartAtLogin");
        auto *keep = findItem(view.rootObject(), "drawerKeepInTray");
        QVERIFY(atStart && atLogin && keep);
        QVERIFY(atStart->isVisible() && atLogin->isVisible());
        QVERIFY(!keep->isVisible());
        QCOMPARE(atStart->property("checked").toBool(), false);
        // Flipped by the user: stored, and the switch shows what is stored.
        atStart->setProperty("checked", true);
        // setProperty does not emit toggled, so it is invoked by hand to run the drawer's handler,
        // the way a click would.
        QMetaObject::invokeMethod(atStart, "toggled");
        QVERIFY(TraySettings::proxyOnAtStart());
        QCOMPARE(atStart->property("checked").toBool(), true);
        // Changed elsewhere: shown at the next refresh.
        QVERIFY(TraySettings::setProxyOnAtStart(false).ok());
        // refresh makes the drawer read the store again, so the switch drops back to the stored
        // false.
        settings->refresh();
        QCOMPARE(atStart->property("checked").toBool(), false);
        QTest::qWait(50);
        // A screenshot is saved next to the test binary; nothing in the test reads it.
        view.grabWindow().save(QCoreApplication::applicationDirPath() + "/drawer-settings.png");
        // Any QML warning raised while the drawer was built or used fails the slot.
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join("\n")));
    }

    void iconShowsTheProxyState() {
        // Both icon states are rendered at 64 pixels so that single pixels can be compared.
        const QImage on = TrayMenu::iconFor(true).pixmap(64).toImage();
        const QImage off = TrayMenu::iconFor(false).pixmap(64).toImage();
        QVERIFY(!on.isNull());
        QVERIFY(on != off);
        // The mark is drawn (not an empty picture) and the off form has no colour.
        const QColor centreOn = on.pixelColor(20, 20);
        QVERIFY(centreOn.alpha() > 0);
        const QColor edgeOff = off.pixelColor(20, 20);
        // Equal red and blue channels at the mark's pixel stand for grey, the colourless off form.
        QCOMPARE(edgeOff.red(), edgeOff.blue());
    }
};

// The tray icon and the drawer need a GUI application object, so QTEST_MAIN is used here.
QTEST_MAIN(TestTray)
#include "tst_tray.moc"
