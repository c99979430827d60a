// proxy-helper against a real gsettings (keyfile backend) and a KDE config file, all in a
// temporary home.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Runs the helper as a child process whose HOME and XDG_CONFIG_HOME point into a fresh temporary
// folder. The GNOME keyfile and kioslaverc are written there, and each check reads them back
// through gsettings and kreadconfig5.
class TstProxyHelper : public QObject {
    Q_OBJECT

private slots:
    // PROXY_HELPER must name an executable. KDE checks run only when both KDE tools are found. A
    // skip here skips every test in the case.
    void initTestCase() {
        m_helper = qEnvironmentVariable("PROXY_HELPER");
        QVERIFY2(QFileInfo(m_helper).isExecutable(), qPrintable(m_helper));
        m_haveKde = !QStandardPaths::findExecutable("kreadconfig5").isEmpty() &&
                    !QStandardPaths::findExecutable("kwriteconfig5").isEmpty();
        if (QStandardPaths::findExecutable("gsettings").isEmpty()) {
            QSKIP("gsettings is not installed");
        }
    }

    // A new home before each test function and each data row, so every run starts from the schema
    // defaults with no kioslaverc.
    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
    }

    // Defaults are read before turning on, so the off step can be checked against the exact values
    // a fresh home reports.
    void globalThenOff() {
        const QStringList schemas{"org.gnome.system.proxy.http", "org.gnome.system.proxy.https",
                                  "org.gnome.system.proxy.socks"};
        QMap<QString, QString> defaults;
        for (const QString &schema : schemas) {
            defaults[schema + " host"] = gsettings(schema, "host");
            defaults[schema + " port"] = gsettings(schema, "port");
        }
        // Different HTTP and SOCKS ports (7890, 7891), so a swapped port fails the checks below.
        QCOMPARE(runHelper({"-mode", "global", "-http-port", "7890", "-sock-port", "7891"}), 0);
        QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'manual'"));
        for (const char *schema : {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
            QCOMPARE(gsettings(schema, "host"), QString("'127.0.0.1'"));
            QCOMPARE(gsettings(schema, "port"), QString("7890"));
        }
        QCOMPARE(gsettings("org.gnome.system.proxy.socks", "host"), QString("'127.0.0.1'"));
        QCOMPARE(gsettings("org.gnome.system.proxy.socks", "port"), QString("7891"));
        // Only the three loopback entries must be present; other entries and their order are not
        // checked.
        const QString ignore = gsettings("org.gnome.system.proxy", "ignore-hosts");
        QVERIFY2(ignore.contains("'localhost'") && ignore.contains("'127.0.0.0/8'") &&
                     ignore.contains("'::1'"),
                 qPrintable(ignore));
        if (m_haveKde) {
            QCOMPARE(kde("ProxyType"), QString("1"));
            QCOMPARE(kde("httpProxy"), QString("http://127.0.0.1 7890"));
            QCOMPARE(kde("httpsProxy"), QString("http://127.0.0.1 7890"));
            QCOMPARE(kde("socksProxy"), QString("socks://127.0.0.1 7891"));
            QVERIFY(kde("NoProxyFor").contains("localhost"));
        }

        QCOMPARE(runHelper({"-mode", "off", "-http-port", "7890", "-sock-port", "7890"}), 0);
        QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'none'"));
        // Back to the schema's defaults, as if never set.
        for (const QString &schema : schemas) {
            QCOMPARE(gsettings(schema, "host"), defaults[schema + " host"]);
            QCOMPARE(gsettings(schema, "port"), defaults[schema + " port"]);
        }
        QCOMPARE(defaults["org.gnome.system.proxy.http host"], QString("''"));
        QCOMPARE(gsettings("org.gnome.system.proxy", "ignore-hosts"),
                 QString("['localhost', '127.0.0.0/8', '::1']")); // the schema's default again
        if (m_haveKde) {
            QCOMPARE(kde("ProxyType"), QString("0"));
            // Off must remove these KDE keys from the file, not leave them with empty values.
            const QByteArray file = kdeFile();
            for (const char *key :
                 {"httpProxy", "httpsProxy", "ftpProxy", "socksProxy", "NoProxyFor"}) {
                QVERIFY2(!file.contains(key), file.constData());
            }
        }
    }

    // Keys some other program left behind are cleared too.
    void offClearsKeysItDidNotSet() {
        if (!m_haveKde) {
            QSKIP("kwriteconfig5 is not installed");
        }
        // A hand-written kioslaverc with a foreign proxy and a second group shows that off drops
        // keys it never wrote while leaving other groups intact.
        QDir().mkpath(m_home->path() + "/config");
        QFile file(m_home->path() + "/config/kioslaverc");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Proxy Settings]\nProxyType=1\nftpProxy=http://10.0.0.1 21\n"
                   "httpProxy=http://10.0.0.1 80\n\n[Other]\nkeep=yes\n");
        file.close();
        QCOMPARE(runHelper({"-mode", "off", "-http-port", "7890", "-sock-port", "7890"}), 0);
        const QByteArray text = kdeFile();
        QVERIFY2(!text.contains("10.0.0.1"), text.constData());
        QVERIFY2(text.contains("keep=yes"), text.constData());
        QCOMPARE(kde("ProxyType"), QString("0"));
    }

    // The user's own settings (a PAC file on GNOME and KDE) are saved on turning on and given
    // back on turning off, unless the user changed them in between.
    void userSettingsGivenBack_data() {
        // Each row runs on with -save, then off with -restore, on one copy file.
        QTest::addColumn<QString>("between"); // what happens while our proxy is on
        QTest::addColumn<bool>("givenBack");
        QTest::addColumn<QString>("notice"); // expected on standard error, empty: none
        QTest::newRow("nothing") << "" << true << "";
        // A second turn-on with the same -save path still gives back the PAC set-up, so that call
        // must not replace the user's copy with our own settings.
        QTest::newRow("turned on again at another port") << "again" << true << "";
        // Only this row expects a notice on standard error; the others require it to stay empty.
        QTest::newRow("user picked another proxy")
            << "user" << false << "changed while our proxy was on; left as they are";
    }

    void userSettingsGivenBack() {
        QFETCH(QString, between);
        QFETCH(bool, givenBack);
        QFETCH(QString, notice);
        setUserSettings();
        const QString saved = m_home->path() + "/saved";
        QCOMPARE(runHelper(on("7891", saved)), 0);
        QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'manual'"));
        // With the User bits masked out, exactly owner read and write remain: no group, other or
        // execute bits, as with mode 0600.
        QCOMPARE(QFileInfo(saved).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        if (between == "again") {
            QCOMPARE(runHelper(on("7892", saved)), 0);
            QCOMPARE(gsettings("org.gnome.system.proxy.http", "port"), QString("7892"));
        } else if (between == "user") {
            // Changes the http proxy the way a user would while ours is on.
            setGsettings("org.gnome.system.proxy.http", "host", "'10.0.0.1'");
            setGsettings("org.gnome.system.proxy.http", "port", "3128");
            if (m_haveKde) {
                writeKde("httpProxy", "http://10.0.0.1 3128");
            }
        }

        QString errors;
        // Off exits 0 even when it leaves the settings alone; only the notice tells the cases
        // apart.
        QCOMPARE(runHelper(off(saved), {}, &errors), 0);
        if (notice.isEmpty()) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors));
        } else {
            QVERIFY2(errors.contains(notice), qPrintable(errors));
        }
        // Given back means the PAC mode, URL and ignore list return, and the http host is back at
        // its '' default.
        if (givenBack) {
            QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'auto'"));
            QCOMPARE(gsettings("org.gnome.system.proxy", "autoconfig-url"), QString(pacUrl));
            QCOMPARE(gsettings("org.gnome.system.proxy", "ignore-hosts"), QString("['corp.lan']"));
            QCOMPARE(gsettings("org.gnome.system.proxy.http", "host"), QString("''"));
        } else {
            QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'manual'"));
            QCOMPARE(gsettings("org.gnome.system.proxy.http", "host"), QString("'10.0.0.1'"));
        }
        if (!m_haveKde) {
            return;
        }
        if (givenBack) {
            QCOMPARE(kde("ProxyType"), QString("2"));
            QCOMPARE(kde("Proxy Config Script"), QString("http://corp.lan/kde.pac"));
            const QByteArray file = kdeFile();
            for (const char *key : {"httpProxy", "socksProxy", "NoProxyFor", "ReversedException"}) {
                // Keys that were absent before turning on must be absent after the restore, not
                // written as empty.
                QVERIFY2(!file.contains(key), file.constData()); // not set before: not set now
            }
        } else {
            QCOMPARE(kde("ProxyType"), QString("1"));
            QCOMPARE(kde("httpProxy"), QString("http://10.0.0.1 3128"));
        }
    }

    // Without a usable copy there is nothing to give back: the proxy is cleared as it was
    // before copies were kept.
    void withoutCopyClears_data() {
        // An empty value writes no file at all, rather than an empty one.
        QTest::addColumn<QByteArray>("copy");  // empty: the file is missing
        QTest::addColumn<bool>("alreadyOurs"); // the desktop pointed at us before turning on
        QTest::addColumn<QString>("notice");
        QTest::newRow("no copy") << QByteArray() << false << "";
        // A file that exists but is not a saved copy must be refused with a notice.
        QTest::newRow("not a copy") << QByteArray("mode=auto\n") << false << "not a copy";
        QTest::newRow("already ours when turned on")
            << QByteArray() << true << "no earlier copy exists";
    }

    void withoutCopyClears() {
        QFETCH(QByteArray, copy);
        QFETCH(bool, alreadyOurs);
        QFETCH(QString, notice);
        const QString saved = m_home->path() + "/saved";
        QString errors;
        // The first turn-on has no -save and stands for a proxy left on earlier. The second one
        // then finds only our own settings to save. Errors accumulate over both runs and the off,
        // so the notice can come from either call.
        if (alreadyOurs) {
            QCOMPARE(runHelper(on("7891")), 0); // left on by an older version, without a copy
            QCOMPARE(runHelper(on("7891", saved), {}, &errors), 0);
        } else {
            setUserSettings();
            if (!copy.isEmpty()) {
                QFile file(saved);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(copy);
            }
        }
        QCOMPARE(runHelper(off(saved), {}, &errors), 0);
        QVERIFY2(errors.contains(notice), qPrintable(errors));
        // With nothing to restore, off falls back to mode 'none'.
        QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'none'"));
        if (m_haveKde) {
            QCOMPARE(kde("ProxyType"), QString("0"));
        }
    }

    // A copy that cannot be written would lose the user's settings: nothing is changed.
    void unsavableSettingsStayAsTheyAre() {
        setUserSettings();
        QString errors;
        // The copy's folder does not exist, so saving fails. Exit status 4 must come before any
        // change: mode stays 'auto' and KDE stays at type 2.
        QCOMPARE(runHelper(on("7891", m_home->path() + "/missing/saved"), {}, &errors), 4);
        QVERIFY2(errors.contains("cannot save"), qPrintable(errors));
        QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'auto'"));
        if (m_haveKde) {
            QCOMPARE(kde("ProxyType"), QString("2"));
        }
    }

    // Every row must be rejected with exit status 2.
    void badArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList();
        QTest::newRow("mode on") << QStringList{"-mode", "on",         "-http-port",
                                                "1",     "-sock-port", "1"};
        QTest::newRow("empty port")
            << QStringList{"-mode", "global", "-http-port", "", "-sock-port", ""};
        QTest::newRow("port out of range")
            << QStringList{"-mode", "global", "-http-port", "70000", "-sock-port", "1"};
        // A port must be only digits; trailing text is refused, not cut off.
        QTest::newRow("port with text")
            << QStringList{"-mode", "global", "-http-port", "80;rm -rf", "-sock-port", "80"};
        QTest::newRow("missing value") << QStringList{"-mode", "global", "-http-port"};
        QTest::newRow("unknown option") << QStringList{"-mode", "off", "-proxy", "x"};
        // -save is accepted only when turning on, and -restore only when turning off.
        QTest::newRow("save while turning off") << QStringList{"-mode", "off", "-save", "/tmp/x"};
        QTest::newRow("restore while turning on") << QStringList{
            "-mode", "global", "-http-port", "1", "-sock-port", "1", "-restore", "/tmp/x"};
        QTest::newRow("save to no file")
            << QStringList{"-mode", "global", "-http-port", "1", "-sock-port", "1", "-save", ""};
    }

    void badArguments() {
        QFETCH(QStringList, arguments);
        // Mode still 'none' and no kioslaverc prove the arguments are checked before anything is
        // written.
        QCOMPARE(runHelper(arguments), 2);
        QCOMPARE(gsettings("org.gnome.system.proxy", "mode"), QString("'none'"));
        QVERIFY(!QFile::exists(m_home->path() + "/config/kioslaverc"));
    }

    void offNeedsNoPort() {
        // Turning off needs no port, so empty port values are accepted.
        QCOMPARE(runHelper({"-mode", "off", "-http-port", "", "-sock-port", ""}), 0);
    }

    void noDesktopTools() {
        // The helper is started by its absolute path, so an empty PATH only hides the desktop
        // tools it calls; finding none must give exit status 3.
        QTemporaryDir emptyBin;
        QCOMPARE(runHelper({"-mode", "off", "-http-port", "7890", "-sock-port", "7890"},
                           emptyBin.path()),
                 3);
    }

    // The build stages the resource folder as it is installed.
    void stagedResourceFolder() {
        // VANDLET_STAGE names the staged folder; helper.sh is run through /bin/sh and must print
        // "root admin".
        const QString stage = qEnvironmentVariable("VANDLET_STAGE");
        for (const char *name : {"proxy-helper", "helper.sh"}) {
            QVERIFY2(QFileInfo(stage + "/" + name).isExecutable(), name);
        }
        QProcess sh;
        sh.start("/bin/sh", {stage + "/helper.sh"});
        QVERIFY(sh.waitForFinished());
        QVERIFY(sh.readAllStandardOutput().contains("root admin"));
        if (!QFile::exists(stage + "/Country.mmdb")) {
            QSKIP("no Country.mmdb staged (tor-geoipdb or the MaxMind writer is missing)");
        }
        QFile db(stage + "/Country.mmdb");
        QVERIFY(db.open(QIODevice::ReadOnly));
        // The MaxMind DB format keeps its metadata section, opened by this marker, in the file's
        // last 128 KiB; the size check rules out a truncated or placeholder file.
        QVERIFY(db.size() > 1000000);
        db.seek(db.size() - 128 * 1024);
        QVERIFY(db.readAll().contains("\xab\xcd\xefMaxMind.com"));
    }

private:
    // Every child process shares the temporary HOME and config folder. The keyfile backend makes
    // gsettings store into a file there. Without the session bus address, gsettings has no D-Bus
    // session bus to reach. An empty path keeps the inherited PATH.
    QProcessEnvironment environment(const QString &path = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home->path());
        env.insert("XDG_CONFIG_HOME", m_home->path() + "/config");
        env.insert("GSETTINGS_BACKEND", "keyfile");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        if (!path.isEmpty()) {
            env.insert("PATH", path);
        }
        return env;
    }

    int runHelper(const QStringList &arguments, const QString &path = {},
                  QString *errors = nullptr) {
        QProcess process;
        process.setProcessEnvironment(environment(path));
        process.start(m_helper, arguments);
        // A timeout after 30 s or a crash gives -1, which no test expects as an exit status.
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        if (errors != nullptr) {
            *errors += QString::fromUtf8(process.readAllStandardError());
        }
        return process.exitCode();
    }
    static QStringList on(const QString &port, const QString &saveTo = {}) {
        // The same port is used for HTTP and SOCKS; -save is added only when a path is given.
        QStringList arguments{"-mode", "global", "-http-port", port, "-sock-port", port};
        if (!saveTo.isEmpty()) {
            arguments << "-save" << saveTo;
        }
        return arguments;
    }
    static QStringList off(const QString &restoreFrom) {
        // Ports are fixed at 7890, since turning off does not use them.
        return {"-mode",      "off",  "-http-port", "7890",
                "-sock-port", "7890", "-restore",   restoreFrom};
    }

    // Quoted as gsettings prints a string, so it can be passed to "set" and compared with "get"
    // output unchanged.
    static constexpr const char *pacUrl = "'http://corp.lan/proxy.pac'";

    /// A user of a company network: a PAC file on both desktops.
    void setUserSettings() {
        setGsettings("org.gnome.system.proxy", "mode", "'auto'");
        setGsettings("org.gnome.system.proxy", "autoconfig-url", pacUrl);
        setGsettings("org.gnome.system.proxy", "ignore-hosts", "['corp.lan']");
        if (m_haveKde) {
            writeKde("ProxyType", "2");
            writeKde("Proxy Config Script", "http://corp.lan/kde.pac");
        }
    }
    void setGsettings(const QString &schema, const QString &key, const QString &value) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start("gsettings", {"set", schema, key, value});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
    }
    void writeKde(const QString &key, const QString &value) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start("kwriteconfig5",
                      {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key, value});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
    }

    // The exit status is not checked; output is trimmed, so gsettings' trailing newline is dropped
    // and a missing KDE key reads as an empty string.
    QString read(const QString &program, const QStringList &arguments) const {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    QString gsettings(const QString &schema, const QString &key) const {
        return read("gsettings", {"get", schema, key});
    }
    QString kde(const QString &key) const {
        return read("kreadconfig5",
                    {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key});
    }
    QByteArray kdeFile() const {
        QFile file(m_home->path() + "/config/kioslaverc");
        // A missing file reads as empty, so the absence checks on it pass.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString m_helper;
    bool m_haveKde = false;
    // Replaced in each init, so every run gets its own home.
    std::unique_ptr<QTemporaryDir> m_home;
};

// Runs without a GUI application; the tests only start processes and read files.
QTEST_GUILESS_MAIN(TstProxyHelper)
#include "tst_proxy_helper.moc"
