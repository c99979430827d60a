// The plug-in with the real proxy-helper against gsettings' keyfile backend (and KDE's
// kioslaverc when kwriteconfig5 is installed), all in a temporary config folder: the user's own
// proxy settings survive our proxy being turned on.

#include "platform/paths.h"
#include "plugin/src/stale_proxy_marker.h"
#include "plugin/src/vandlet_plugin.h"

#include "plugin_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Drives the plug-in through Harness, with the real helper copied into a temporary resource
// folder. The desktop settings are then checked through the same keyfile backend and kioslaverc
// the helper writes to.
class TstUserProxySettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable("gsettings").isEmpty()) {
            QSKIP("gsettings is not installed");
        }
        m_haveKde = !QStandardPaths::findExecutable("kreadconfig5").isEmpty() &&
                    !QStandardPaths::findExecutable("kwriteconfig5").isEmpty();
        // Set in this process, not per child, because the plug-in starts the helper itself, and
        // its children and the ones started by run inherit this environment.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        // A new config folder before each test and each data row, so the keyfile and kioslaverc
        // start from defaults.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->path() + "/config"));
        QVERIFY(QDir().mkpath(m_home->path() + "/config"));
        m_resources = m_home->path() + "/vandlet";
        QVERIFY(QDir().mkpath(m_resources));
        QVERIFY(QFile::copy(qEnvironmentVariable("PROXY_HELPER"), m_resources + "/proxy-helper"));
        QFile check(m_resources + "/helper.sh");
        QVERIFY(check.open(QIODevice::WriteOnly));
        check.write("#!/bin/sh\necho 'root admin'\n");
        // Clearing the marker here and in cleanup stops a leftover from one test from setting off
        // the start-up clean-up in the next.
        StaleProxyMarker().clear();
    }

    void cleanup() { StaleProxyMarker().clear(); }

    // Off, quitting and the clean-up after a crash all give a company's PAC set-up back.
    void givenBack_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("off") << "off";
        QTest::newRow("quit") << "quit";
        QTest::newRow("start-up clean-up") << "crash";
    }

    // The "crash" row leaves the block with neither turn-off nor quit, so the proxy stays set. A
    // new Harness must then do the clean-up on its own.
    void givenBack() {
        QFETCH(QString, way);
        setUserSettings();
        const StaleProxyMarker marker;
        {
            Harness harness(m_resources);
            turnOn(harness, "7891");
            QVERIFY(marker.hasSavedSettings());
            // The saved copy must have owner read and write only.
            QCOMPARE(QFileInfo(marker.savedSettingsPath()).permissions() &
                         ~(QFile::ReadUser | QFile::WriteUser),
                     QFile::ReadOwner | QFile::WriteOwner);
            turnOn(harness, "7892"); // on again: the copy stays the user's
            if (way == "off") {
                QVERIFY(harness.callAndWait("turnOffProxy").error.isEmpty());
            } else if (way == "quit") {
                // Quitting is simulated by sending the termination notice straight to the
                // registered instance.
                VandletPlugin::instance()->willTerminateNotification();
            }
        }
        if (way == "crash") {
            QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'manual'"));
            Harness next(m_resources); // the next start cleans up
        }
        QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'auto'"));
        QCOMPARE(gsettings("org.gnome.system.proxy", "autoconfig-url"), QString(pacUrl));
        if (m_haveKde) {
            QCOMPARE(kde("ProxyType"), QString("2"));
            QCOMPARE(kde("Proxy Config Script"), QString("http://corp.lan/kde.pac"));
            // An empty answer means the key was removed from kioslaverc.
            QCOMPARE(kde("httpProxy"), QString());
        }
        // After any of the three ways, both the marker and the saved copy are gone.
        QVERIFY(!marker.exists());
        QVERIFY(!marker.hasSavedSettings());
    }

    // The user picked another proxy while ours was on: turning ours off leaves it, and says so.
    void userChangeLeftAlone() {
        setUserSettings();
        Harness harness(m_resources);
        turnOn(harness, "7891");
        setGsettings("org.gnome.system.proxy.http", "host", "'10.0.0.1'");
        // The helper's notice must reach the log at info level; if no matching message arrives,
        // the test fails.
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression("GNOME proxy settings were changed.*left as they"));
        QVERIFY(harness.callAndWait("turnOffProxy").error.isEmpty());
        // The plug-in reports the proxy as off even though the user's changed settings stay in
        // place.
        QCOMPARE(harness.callAndWait("proxyStatus").value, QVariant(0));
        QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'manual'"));
        QCOMPARE(gsettings("org.gnome.system.proxy.http", "host"), QString("'10.0.0.1'"));
        QVERIFY(!StaleProxyMarker().exists());
        QVERIFY(!StaleProxyMarker().hasSavedSettings());
    }

    // A marker of an older version comes without a copy: the proxy is cleared as it was then.
    void olderMarkerClears() {
        const StaleProxyMarker marker;
        // A marker holding only a port, with no saved copy beside it.
        QVERIFY(marker.set("7890"));
        setGsettings("org.gnome.system.proxy", "mode", "'manual'");
        setGsettings("org.gnome.system.proxy.http", "host", "'127.0.0.1'");
        // Constructing the Harness alone runs the start-up clean-up, which resets the keys to
        // their defaults.
        Harness harness(m_resources);
        QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'none'"));
        QCOMPARE(gsettings("org.gnome.system.proxy.http", "host"), QString("''"));
        QVERIFY(!marker.exists());
    }

private:
    static constexpr const char *pacUrl = "'http://corp.lan/proxy.pac'";

    void turnOn(Harness &harness, const QString &port) {
        // Turning on must succeed, switch GNOME to manual mode and use the requested port for
        // HTTP.
        const CallOutcome on = harness.callAndWait("turnOnProxy", QVariantMap{{"port", port}});
        QVERIFY2(on.error.isEmpty(), qPrintable(on.error));
        QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'manual'"));
        QCOMPARE(gsettings("org.gnome.system.proxy.http", "port"), port);
    }

    void setUserSettings() {
        setGsettings("org.gnome.system.proxy", "mode", "'auto'");
        setGsettings("org.gnome.system.proxy", "autoconfig-url", pacUrl);
        if (m_haveKde) {
            run("kwriteconfig5",
                {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", "ProxyType", "2"});
            run("kwriteconfig5", {"--file", "kioslaverc", "--group", "Proxy Settings", "--key",
                                  "Proxy Config Script", "http://corp.lan/kde.pac"});
        }
    }
    void setGsettings(const QString &schema, const QString &key, const QString &value) {
        run("gsettings", {"set", schema, key, value});
    }
    QString gsettings(const QString &schema, const QString &key) {
        return run("gsettings", {"get", schema, key});
    }
    QString kde(const QString &key) {
        return run("kreadconfig5",
                   {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key});
    }
    // Children inherit this process's environment, including the keyfile backend and config folder
    // set above.
    static QString run(const QString &program, const QStringList &arguments) {
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    std::unique_ptr<QTemporaryDir> m_home;
    QString m_resources;
    bool m_haveKde = false;
};

QTEST_MAIN(TstUserProxySettings)
#include "tst_user_proxy_settings.moc"
