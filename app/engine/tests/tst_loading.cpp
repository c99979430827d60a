// Loading records from a subscription served in-test, with an in-test check service that
// rejects documents carrying a marker: first fetch, refreshes, bad input, providers.

#include "clash/clash_config.h"
#include "clash/proxy_storage.h"
#include "clash/working_copy.h"
#include "engine/clash_engine.h"
#include "engine/core_secret.h"
#include "engine/ffi_clash_helper.h"
#include "platform/binary_messenger.h"
#include "platform/method_channel.h"
#include "platform/preferences_store.h"
#include "utils/tests/test_support.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Builds a minimal subscription: one socks5 node named first, a select group Proxy over it and a
// MATCH rule to Proxy. The text in extra goes on its own line after mixed-port, e.g. "#
// bad-for-core\n", which the check service rejects.
QByteArray subscription(const QString &first, const QString &extra = {}) {
    return QStringLiteral("mixed-port: 7890\n%2proxies:\n"
                          "  - {name: %1, type: socks5, server: 127.0.0.1, port: 1080}\n"
                          "proxy-groups:\n"
                          "  - {name: Proxy, type: select, proxies: [%1]}\n"
                          "rules:\n  - MATCH,Proxy\n")
        .arg(first, extra)
        .toUtf8();
}

/// The working copy of a document without a secret: the app's is added.
QByteArray asCopy(const QByteArray &text) {
    // Gives the bytes a working copy of text is expected to hold, for comparing with what loading
    // wrote.
    return WorkingCopy::withSecret(text, CoreSecret::appSecret());
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    // A missing or unreadable file reads as an empty array, so comparisons fail instead of
    // aborting.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &text) {
    // Parent directories are created first, so tests can write into folders that do not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QString firstProxy(const ClashConfig &config) {
    // An empty name stands for a configuration without nodes, which keeps QCOMPARE output
    // readable.
    return config.proxies.isEmpty() ? QString() : config.proxies.first()->name();
}
} // namespace

class TestLoading : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Points the plugin resources at an empty temporary directory for the whole test case.
        qputenv("ORVANTA_PLUGIN_RESOURCES", m_emptyResources.path().toUtf8());
        m_origin.start();
        m_check.start();
        // The check service judges the file it is pointed at, as the core's does.
        m_check.handler = [](const RecordedRequest &request) {
            const QString path = request.query.queryItemValue("path", QUrl::FullyDecoded);
            if (request.path == "/check-config" && readFile(path).contains("bad-for-core"))
                return FakeReply{400, "{\"error\":\"core says no\"}"};
            return FakeReply{200, "{}"};
        };
        // The plugin side of the channel answers every method call with success(0).
        m_plugin = std::make_unique<MethodChannel>("vandlet", &m_messenger, ChannelSide::Plugin);
        m_plugin->setMethodCallHandler(
            [](const MethodCall &, MethodResult result) { result.success(0); });
        // Preferences, storage and engine all live in the temporary home, and the engine becomes
        // the shared instance that code reaching the engine through ClashEngine finds.
        m_preferences = std::make_unique<PreferencesStore>(m_home.filePath("preferences.json"));
        m_storage = std::make_unique<ProxyStorage>(*m_preferences);
        m_engine = std::make_unique<ClashEngine>(m_storage.get(), &m_messenger,
                                                 FFIClashHelper::getInstance());
        ClashEngine::setInstance(m_engine.get());
        // m_dir is the engine's directory; provider paths resolve inside it and cleanup checks it
        // for leftover files.
        m_dir = runTask(ClashEngine::getClashDir());
    }
    void init() {
        // Some tests change the check address and the fetch timeout, so init puts both back before
        // each test.
        FFIClashHelper::setListenAddress(m_check.address());
        ClashConfig::setFetchInactivityTimeout(std::chrono::milliseconds(60000));
        m_origin.requests.clear();
        m_check.requests.clear();
        m_served = subscription("A");
        // The origin serves whatever m_served holds when a request arrives, so a test changes the
        // next fetch just by assigning m_served.
        m_origin.handler = [this](const RecordedRequest &) {
            return FakeReply{200, m_served, "text/plain"};
        };
        m_engine->currentConfig.reset();
    }
    // After each test, successful or not, no *.pending.yaml file may be left in the engine's
    // directory.
    void cleanup() { QVERIFY(QDir(m_dir).entryList({"*.pending.yaml"}, QDir::Files).isEmpty()); }

    void firstFetchWritesTheCopyAndChecksIt() {
        auto config = newSubscription();
        LogCapture log;
        // loadConfig reports success as std::nullopt and a failure as its message.
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        log.restore();
        QCOMPARE(firstProxy(*config), "A");
        // The copy on disk is the served document plus the app's secret, since the subscription
        // has none of its own.
        QCOMPARE(readFile(runTask(config->getLocalPath())), asCopy(m_served));
        QCOMPARE(m_check.requestsTo("/check-config").size(), 1);
        // The token in the subscription URL never reaches the log.
        QVERIFY(log.text().contains("sourcePath:"));
        QVERIFY(!log.text().contains("SECRET-TOKEN-1234"));
        // With no options given, the log shows the headers as null.
        QVERIFY(log.text().contains("header:null"));

        // Loaded: no more I/O.
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        // One request to the origin and one to the check service, so the second load did no I/O.
        QCOMPARE(m_origin.requests.size(), 1);
        QCOMPARE(m_check.requests.size(), 1);

        // A new record over the same source reads the copy, not the network.
        auto again = ClashConfig::create(config->sourcePath);
        QCOMPARE(runTask(again->loadConfig()), std::nullopt);
        QCOMPARE(firstProxy(*again), "A");
        QCOMPARE(m_origin.requests.size(), 1);
    }

    void headersOfTheOptionsAreSent() {
        auto config = newSubscription();
        LoadOptions options;
        options.headers.insert("User-Agent", "Clash");
        QCOMPARE(runTask(config->loadConfig(options)), std::nullopt);
        // The header sent as "User-Agent" is looked up under its lower-case name in the recorded
        // request.
        QCOMPARE(m_origin.requests.first().headers.value("user-agent"), "Clash");
    }

    void refreshAnswersFromTheCopyThenUpdatesIt() {
        auto config = newSubscription();
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        // The spy starts after the first load, so its count counts only switches made from here
        // on.
        QSignalSpy switched(m_engine.get(), &ClashEngine::switchConfigStream);
        runTask(m_engine->switchConfig(config));
        QVERIFY(waitUntil([&] { return switched.count() == 1; }));
        // Cleared so that the later wait sees only a reload caused by the refresh.
        m_check.requests.clear();

        m_served = subscription("B");
        bool answered = false;
        m_origin.handler = [&](const RecordedRequest &) {
            answered = true;
            FakeReply reply{200, m_served, "text/plain"};
            reply.delayMs = 500; // the refresh answers from the copy before the network does
            return reply;
        };
        // The second argument asks for a refresh; it returns at once with the old copy still
        // loaded, so the node is still "A".
        QCOMPARE(runTask(config->loadConfig(std::nullopt, true)), std::nullopt);
        QCOMPARE(firstProxy(*config), "A");
        // Once the delayed fetch lands, the copy is rewritten with the new document and the record
        // shows "B".
        QVERIFY(waitUntil([&] { return readFile(runTask(config->getLocalPath())) == asCopy(m_served); }));
        QVERIFY(answered);
        QCOMPARE(firstProxy(*config), "B");
        // It is the running configuration: the engine switches to it and reloads the file.
        QVERIFY(waitUntil([&] { return switched.count() == 2; }));
        QVERIFY(waitUntil([&] { return !m_check.requestsTo("/reload-config").isEmpty(); }));
    }

    void refreshOfAnotherConfigLeavesTheEngine() {
        // The switch goes to running, so a later refresh of other must not touch the engine.
        auto running = newSubscription();
        QCOMPARE(runTask(running->loadConfig()), std::nullopt);
        runTask(m_engine->switchConfig(running));
        // Lets the switch to running settle before the spy is created, so it counts only what the
        // refresh causes.
        QTest::qWait(50);
        auto other = newSubscription();
        QCOMPARE(runTask(other->loadConfig()), std::nullopt);
        QSignalSpy switched(m_engine.get(), &ClashEngine::switchConfigStream);
        m_served = subscription("C");
        QCOMPARE(runTask(other->loadConfig(std::nullopt, true)), std::nullopt);
        QVERIFY(waitUntil([&] { return readFile(runTask(other->getLocalPath())) == asCopy(m_served); }));
        // Gives any switch the refresh might cause 100 ms to show up before checking that none
        // came.
        QTest::qWait(100);
        QCOMPARE(switched.count(), 0);
        QCOMPARE(m_engine->currentConfig, running);
    }

    void refreshThatChangesNothingOrIsRejected_data() {
        // Each row is a refresh body that must not replace the copy: the same document, one the
        // check service rejects, an empty body and an HTML page.
        QTest::addColumn<QByteArray>("refreshed");
        QTest::newRow("identical") << subscription("A");
        QTest::newRow("rejected by the core") << subscription("B", "# bad-for-core\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("html") << QByteArray("<html><body>login</body></html>");
    }
    void refreshThatChangesNothingOrIsRejected() {
        QFETCH(QByteArray, refreshed);
        auto config = newSubscription();
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        QSignalSpy switched(m_engine.get(), &ClashEngine::switchConfigStream);
        runTask(m_engine->switchConfig(config));
        QVERIFY(waitUntil([&] { return switched.count() == 1; }));
        const QByteArray before = readFile(runTask(config->getLocalPath()));
        m_served = refreshed;
        const int fetches = m_origin.requests.size();
        QCOMPARE(runTask(config->loadConfig(std::nullopt, true)), std::nullopt);
        // The refresh returns before fetching, so the test waits for the fetch and then 300 ms for
        // it to be handled.
        QVERIFY(waitUntil([&] { return m_origin.requests.size() > fetches; }));
        QTest::qWait(300);
        // The copy, the loaded nodes and the switch count all stay as they were after the first
        // load.
        QCOMPARE(readFile(runTask(config->getLocalPath())), before);
        QCOMPARE(firstProxy(*config), "A");
        QCOMPARE(switched.count(), 1);
    }

    void firstFetchFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // Each row gives the origin's status and body and the start of the expected message. Rows
        // whose message needs only a prefix, like the size row or the YAML row, check only that. A
        // check rejection is passed on as the service's own text, without the loadConfig prefix.
        QTest::newRow("html page") << 200 << QByteArray("<html><body>Sign in</body></html>")
                                   << "loadConfig error:the document's top level is not a mapping";
        QTest::newRow("404") << 404 << QByteArray("gone") << "loadConfig error:HTTP status 404";
        QTest::newRow("empty body") << 200 << QByteArray() << "loadConfig error:Exception";
        QTest::newRow("30 MB") << 200 << QByteArray(30 * 1024 * 1024, '#')
                               << "loadConfig error:the document is too large (30 MB";
        QTest::newRow("invalid YAML")
            << 200 << QByteArray("proxies: [a, b\nrules: {") << "loadConfig error:";
        QTest::newRow("rejected by the core")
            << 200 << subscription("Z", "# bad-for-core\n") << "core says no";
    }
    void firstFetchFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // The handler captures the fetched row by reference; it runs only while runTask waits
        // inside this test.
        m_origin.handler = [&](const RecordedRequest &) {
            return FakeReply{status, body, "text/html"};
        };
        auto config = newSubscription();
        const std::optional<QString> result = runTask(config->loadConfig());
        QVERIFY(result);
        // On failure, QVERIFY2 prints the message actually returned.
        QVERIFY2(result->startsWith(error), qPrintable(*result));
        QVERIFY(!result->contains("SECRET-TOKEN-1234"));
        // Nothing half-loaded stays behind as the copy later loads would trust.
        QVERIFY(!QFile::exists(runTask(config->getLocalPath())));
    }

    void fetchThatNeverAnswersTimesOut() {
        // 300 ms of silence ends the fetch, and the message gives the limit in seconds: 0.3 s.
        ClashConfig::setFetchInactivityTimeout(std::chrono::milliseconds(300));
        m_origin.handler = [](const RecordedRequest &) {
            FakeReply reply;
            // hang makes the origin accept the request and never answer.
            reply.hang = true;
            return reply;
        };
        auto config = newSubscription();
        // The second argument of runTask raises the wait to 5000 ms, well above the 300 ms
        // inactivity limit.
        const std::optional<QString> result = runTask(config->loadConfig(), 5000);
        QVERIFY(result);
        QVERIFY2(result->startsWith("loadConfig error:no data for 0.3 s"), qPrintable(*result));
    }

    // A check that could not run vouches for nothing, groups or not; nothing becomes the copy.
    void checkServiceUnreachable_data() {
        QTest::addColumn<bool>("groups");
        QTest::newRow("with groups") << true;
        QTest::newRow("without groups") << false;
    }
    void checkServiceUnreachable() {
        QFETCH(bool, groups);
        // Points the check at an address where nothing accepts connections.
        FFIClashHelper::setListenAddress(refusingAddress());
        // Without groups, the served document is just a mixed-port line.
        m_served = groups ? subscription("A") : QByteArray("mixed-port: 7890\n");
        auto config = newSubscription();
        // The error carries the prefix "could not check the configuration:" followed by the
        // network failure text.
        QCOMPARE(runTask(config->loadConfig()),
                 std::optional<QString>(QString::fromUtf8("could not check the configuration: 网络出错")));
        QVERIFY(!QFile::exists(runTask(config->getLocalPath())));
    }

    void fileSource() {
        const QString path = m_home.filePath("local/one.yaml");
        // A record backed by a local file; loading it before the file exists fails with
        // "loadConfig error:Exception".
        auto config = ClashConfig::fromFile(path);
        QCOMPARE(runTask(config->loadConfig()),
                 std::optional<QString>("loadConfig error:Exception"));

        writeFile(path, subscription("F1"));
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        // The copy wins over later changes of the file until a refresh reads the file again.
        writeFile(path, subscription("F2"));
        auto again = ClashConfig::fromFile(path);
        QCOMPARE(runTask(again->loadConfig()), std::nullopt);
        QCOMPARE(firstProxy(*again), "F1");
        // Only a refresh reads the file again, so F2 replaces F1 in both the record and the copy.
        QCOMPARE(runTask(again->loadConfig(std::nullopt, true)), std::nullopt);
        QCOMPARE(firstProxy(*again), "F2");
        QCOMPARE(readFile(runTask(again->getLocalPath())), asCopy(subscription("F2")));

        // A refresh the core rejects keeps the previous copy.
        writeFile(path, subscription("F3", "# bad-for-core\n"));
        // The check's rejection comes back as its own text, and the copy still holds F2.
        QCOMPARE(runTask(again->loadConfig(std::nullopt, true)),
                 std::optional<QString>("core says no"));
        QCOMPARE(readFile(runTask(again->getLocalPath())), asCopy(subscription("F2")));
    }

    // The core the app runs asks for a secret: the document's own, else the app's, which its
    // working copy then carries (the source itself is never changed).
    void workingCopyCarriesASecret_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("secret"); // "app": the app's; empty: the load fails
        QTest::addColumn<bool>("copyIsTheDocument");
        const QByteArray body = "proxies:\n  - {name: A, type: socks5, server: 127.0.0.1, port: 1}\n"
                                "proxy-groups:\n  - {name: P, type: select, proxies: [A]}\n";
        // Rows: no secret, so the app's is added; a document not ending in a line break; its own
        // secret, plain or quoted, kept as is; empty or null secrets treated as none; a secret
        // nested under another key, which does not count; a document already holding the app's;
        // and a flow-style mapping the secret cannot be added to, which fails.
        QTest::addRow("none") << QByteArray("mixed-port: 7890\n" + body) << "app" << false;
        QTest::addRow("no line end at the end")
            << QByteArray(body + "rules:\n  - MATCH,P") << "app" << false;
        QTest::addRow("its own") << QByteArray("secret: mine\n" + body) << "mine" << true;
        QTest::addRow("its own, quoted key")
            << QByteArray("\"secret\": mine\n" + body) << "mine" << true;
        QTest::addRow("an empty one") << QByteArray("secret: ''\n" + body) << "app" << false;
        QTest::addRow("a null one, with a comment")
            << QByteArray("secret: ~  # none\r\n" + body) << "app" << false;
        QTest::addRow("a secret of a proxy is not the controller's")
            << QByteArray(body + "  - {name: B, type: direct}\nx:\n  secret: inner\n") << "app"
            << false;
        QTest::addRow("already carrying the app's")
            << asCopy("mixed-port: 7890\n" + body) << "app" << true;
        QTest::addRow("a layout the secret cannot join")
            << QByteArray("{mixed-port: 7890, proxies: [{name: A, type: direct}]}") << "" << false;
    }
    void workingCopyCarriesASecret() {
        QFETCH(QByteArray, document);
        QFETCH(QString, secret);
        QFETCH(bool, copyIsTheDocument);
        // m_counter gives each row its own source file and so its own copy, so earlier rows leave
        // nothing behind here.
        const QString path = m_home.filePath(QStringLiteral("secrets/%1.yaml").arg(++m_counter));
        writeFile(path, document);
        auto config = ClashConfig::fromFile(path);
        const std::optional<QString> error = runTask(config->loadConfig());
        const QString copyPath = runTask(config->getLocalPath());
        // The source file is never changed, whatever the row.
        QCOMPARE(readFile(path), document);
        if (secret.isEmpty()) {
            QVERIFY(error);
            QVERIFY2(error->contains("secret"), qPrintable(*error));
            QVERIFY(!QFile::exists(copyPath));
            return;
        }
        QCOMPARE(error, std::nullopt);
        const QString expected = secret == u"app" ? CoreSecret::appSecret() : secret;
        // The secret the controller client sends equals the one the record finds in its document.
        QCOMPARE(ControllerClient::secretFor(*config), expected);
        QCOMPARE(WorkingCopy::documentSecret(*config), expected);
        const QByteArray copy = readFile(copyPath);
        QCOMPARE(copy == document, copyIsTheDocument);
        // The mask 0x0077 selects the group and other permission bits; none may be set, so only
        // the owner can read the copy.
        QCOMPARE(QFileInfo(copyPath).permissions() & 0x0077, QFileDevice::Permissions());
        // Read back as the core reads it: the secret it finds is the one the app sends.
        auto reread = ClashConfig::fromFile(copyPath);
        // Parsing the copy's bytes directly checks that the secret in the written file is the
        // expected one.
        reread->parseDocument(std::string_view(copy.constData(), size_t(copy.size())));
        QCOMPARE(WorkingCopy::documentSecret(*reread), expected);
        // Loading the copy again leaves it as it is.
        QCOMPARE(runTask(ClashConfig::fromFile(path)->loadConfig()), std::nullopt);
        QCOMPARE(readFile(copyPath), copy);
    }

    // A copy kept from an earlier version, without the secret, gets it when it is loaded.
    void anOldCopyGetsTheSecret() {
        const QString path = m_home.filePath("secrets/old.yaml");
        const QByteArray document = subscription("OLD");
        writeFile(path, document);
        auto config = ClashConfig::fromFile(path);
        // Writes the document as the copy without a secret, as a copy kept from an earlier version
        // would be.
        writeFile(runTask(config->getLocalPath()), document);
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        QCOMPARE(readFile(runTask(config->getLocalPath())), asCopy(document));
        QCOMPARE(ControllerClient::secretFor(*config), CoreSecret::appSecret());
    }

    void providerFiles_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("read");
        // path is what the provider names; file is where the test puts it, relative to the
        // engine's directory, or empty when path is used as written. read says whether the
        // provider may load it.
        QTest::newRow("dot slash") << "./ruleset/a.yaml"
                                   << "ruleset/a.yaml" << true;
        QTest::newRow("plain") << "b.yaml"
                               << "b.yaml" << true;
        QTest::newRow("climbing out") << "../outside.yaml"
                                      << "../outside.yaml" << false;
        // "./x/../../outside2.yaml" resolves to one level above the engine's directory, so it is
        // refused like a plain "../".
        QTest::newRow("climbing out inside") << "./x/../../outside2.yaml"
                                             << "../outside2.yaml" << false;
        QTest::newRow("absolute") << m_home.filePath("abs.yaml") << "" << false;
    }
    void providerFiles() {
        QFETCH(QString, path);
        QFETCH(QString, file);
        QFETCH(bool, read);
        // The file is written even for refused paths, so a refusal cannot come from a missing
        // file.
        const QString full = file.isEmpty() ? path : m_dir + "/" + file;
        writeFile(full, "proxies:\n  - {name: P1, type: socks5, server: 127.0.0.1, port: 1}\n");
        ProxyProvider provider;
        provider.name = "prov";
        provider.path = path;
        LogCapture log;
        const QList<ProxyPtr> nodes = runTask(provider.loadProxies());
        log.restore();
        QCOMPARE(nodes.size(), read ? 1 : 0);
        if (read)
            QVERIFY(log.text().contains("filePath:" + m_dir + "/" + file));
        else
            QVERIFY(log.text().contains("leaves the working directory"));
    }

    void providerKeepsItsFirstListAndFallsBackToItsUrl() {
        m_served = "proxies:\n  - {name: U1, type: socks5, server: 127.0.0.1, port: 1}\n"
                   "  - {name: U2, type: socks5, server: 127.0.0.1, port: 2}\n";
        auto url = std::make_shared<ProxyProvider>();
        url->type = ProxyProviderType::http;
        url->url = m_origin.url("/provider?token=SECRET-TOKEN-1234");
        // The file named by the url provider's path does not exist, so its nodes come from its url
        // instead.
        url->path = "missing/none.yaml";
        auto file = std::make_shared<ProxyProvider>();
        file->path = "kept.yaml";
        writeFile(m_dir + "/kept.yaml",
                  "proxies:\n  - {name: K1, type: socks5, server: 127.0.0.1, port: 1}\n");
        ProxyGroup group;
        group.providers = {file, url};
        // Nodes come in provider order: the file provider's K1, then U1 and U2 from the url.
        const QList<ProxyPtr> all = runTask(group.proxiesFromProviders());
        QStringList names;
        for (const auto &proxy : all)
            names << proxy->name();
        QCOMPARE(names, (QStringList{"K1", "U1", "U2"}));
        // With the file emptied, the provider still returns the one node it first read.
        writeFile(m_dir + "/kept.yaml", "proxies: []\n");
        QCOMPARE(runTask(file->loadProxies()).size(), 1);
    }

private:
    // Each subscription gets its own URL through m_count, so records and copies do not share a
    // source; the token lets tests check that it never reaches logs or errors.
    ClashConfigPtr newSubscription() {
        return ClashConfig::create(
            m_origin.url(QStringLiteral("/sub/%1?token=SECRET-TOKEN-1234").arg(++m_count)));
    }

    QTemporaryDir m_emptyResources;
    QTemporaryDir m_home;
    FakeHttpService m_origin;
    FakeHttpService m_check;
    QByteArray m_served;
    int m_counter = 0;
    // m_counter numbers secret test files and m_count numbers subscription URLs.
    int m_count = 0;
    QString m_dir;
    BinaryMessenger m_messenger;
    std::unique_ptr<MethodChannel> m_plugin;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<ProxyStorage> m_storage;
    std::unique_ptr<ClashEngine> m_engine;
};

QTEST_GUILESS_MAIN(TestLoading)
#include "tst_loading.moc"
