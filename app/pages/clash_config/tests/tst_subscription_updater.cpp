// Subscription details taken from the reply headers of a fetch, and the automatic updates:
// due by the server's or the user's interval, a good update replaces the copy and records its
// time, a failed one keeps both the copy and the last good time.

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "engine/ffi_clash_helper.h"
#include "pages/clash_config/clash_config_ex.h"
#include "pages/clash_config/clash_config_helper.h"
#include "pages/clash_config/subscription_updater.h"
#include "platform/binary_messenger.h"
#include "platform/method_channel.h"
#include "platform/preferences_store.h"
#include "utils/tests/test_support.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHttpServerResponder>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Builds a minimal document: one socks5 proxy with the given name, a select group "Proxy" holding
// it, and a MATCH rule. The tests find "name: B" in a copy by this text.
QByteArray document(const QByteArray &node) {
    return "proxies:\n  - {name: " + node +
           ", type: socks5, server: 127.0.0.1, port: 1080}\n"
           "proxy-groups:\n  - {name: Proxy, type: select, proxies: [" +
           node + "]}\nrules:\n  - MATCH,Proxy\n";
}

/// A subscription server on 127.0.0.1 that sends the reply headers a test sets.
class SubscriptionServer : public QAbstractHttpServer {
public:
    // The reply settings a test may change between fetches; init() restores the defaults.
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Counts every request handled. Tests compare it before and after an action to tell whether a
    // fetch happened.
    int requests = 0;

    QString url(const QString &path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    void start() {
        // Port 0 lets the system pick a free port. listen returns the chosen port, or 0 on
        // failure, which is turned into an exception.
        m_port = listen(QHostAddress::LocalHost, 0);
        if (m_port == 0)
            throw std::runtime_error("subscription server cannot listen");
    }

protected:
    // Every request gets the same reply whatever its path: the set status, the body with its
    // length, then each configured header in order. Returning true marks the request as handled.
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override {
        ++requests;
        QHttpServerResponder responder = makeResponder(request, socket);
        responder.writeStatusLine(QHttpServerResponder::StatusCode(status));
        responder.writeHeader("Content-Type", "text/plain");
        responder.writeHeader("Content-Length", QByteArray::number(body.size()));
        for (const auto &[name, value] : headers)
            responder.writeHeader(name, value);
        responder.writeBody(body);
        return true;
    }
    // Empty, since handleRequest claims every request.
    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}

private:
    quint16 m_port = 0;
};
} // namespace

class TestSubscriptionUpdater : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Points the plugin resources variable at an empty temporary directory before any engine
        // exists.
        qputenv("ORVANTA_PLUGIN_RESOURCES", m_emptyResources.path().toUtf8());
        m_server.start();
        m_check.start();
        m_plugin = std::make_unique<MethodChannel>("vandlet", &m_messenger, ChannelSide::Plugin);
        // The plugin side of the "vandlet" channel answers every method call with success(0).
        m_plugin->setMethodCallHandler(
            [](const MethodCall &, MethodResult result) { result.success(0); });
        m_preferences = std::make_unique<PreferencesStore>(m_home.filePath("preferences.json"));
        m_storage = std::make_unique<ProxyStorage>(*m_preferences);
        m_engine = std::make_unique<ClashEngine>(m_storage.get(), &m_messenger,
                                                 FFIClashHelper::getInstance());
        // Registers the engine as the global instance, so code reaching ClashEngine through the
        // singleton uses this one.
        ClashEngine::setInstance(m_engine.get());
    }
    void init() {
        // Reset before every case, so the helper's listen address is m_check's.
        FFIClashHelper::setListenAddress(m_check.address());
        m_server.status = 200;
        m_server.body = document("A");
        // The default reply headers. Index 0 is the user info header, which a later test rewrites
        // in place. The interval of 12 is what makes the subscriptions due, and the filename* form
        // of Content-Disposition supplies the suggested name.
        m_server.headers = {
            {"Subscription-Userinfo", "upload=1024; download=2048; total=1073741824; "
                                      "expire=4102444800"},
            {"profile-update-interval", "12"},
            {"Content-Disposition", "attachment; filename*=UTF-8''%E6%9C%BA%E5%9C%BA.yaml"}};
    }

    // A fetch must fill every subscription field from the headers init() set and record a
    // lastUpdate.
    void fetchTakesTheReplyHeaders() {
        auto config = newSubscription();
        QCOMPARE(runTask(config->fetchConfig()), std::nullopt);
        const SubscriptionInfo &info = config->subscription;
        QCOMPARE(info.upload, quint64(1024));
        QCOMPARE(info.download, quint64(2048));
        QCOMPARE(info.total, quint64(1073741824));
        QCOMPARE(info.expire, qint64(4102444800));
        QCOMPARE(info.updateIntervalHours, 12);
        QCOMPARE(info.suggestedName, QStringLiteral("机场"));
        QVERIFY(info.lastUpdate);
    }

    void manualRefreshKeepsTheDetailsWithTheStoredRecord() {
        auto config = newSubscription();
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        // The details are cleared first, so everything checked afterwards came from the refresh.
        config->subscription = {};
        runTask(m_storage->addOrUpdateClashConfig(config));
        QCOMPARE(runTask(ClashConfigHelper::getInstance()->refreshConfig(config)), std::nullopt);
        QCOMPARE(config->subscription.total, quint64(1073741824));
        // After saveSubscription, a second store over the same preferences must read back the
        // total and the lastUpdate.
        runTask(m_storage->saveSubscription(config));

        // A second store over the same file reads what the first one wrote.
        ProxyStorage reread(*m_preferences);
        const QList<ClashConfigPtr> records = runTask(reread.getClashConfigs());
        const auto found = std::find_if(records.begin(), records.end(), [&](const auto &record) {
            return record->sourcePath == config->sourcePath;
        });
        QVERIFY(found != records.end());
        QCOMPARE((*found)->subscription.total, quint64(1073741824));
        // Compared as whole seconds, so any sub-second part that does not survive storage does not
        // fail the check.
        QCOMPARE((*found)->subscription.lastUpdate->toSecsSinceEpoch(),
                 config->subscription.lastUpdate->toSecsSinceEpoch());
    }

    void intervalComesFromTheUserThenTheServer_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<std::optional<int>>("server");
        QTest::addColumn<std::optional<int>>("expected");
        const std::optional<int> none;
        // A user value in the extension JSON overrides the server's hours. Zero switches updating
        // off even when the server gives 12. A value that is not a number falls back to the
        // server's hours, and no value from either side gives nullopt.
        QTest::newRow("server only") << "" << std::optional(12) << std::optional(12);
        QTest::newRow("neither") << "" << none << none;
        QTest::newRow("user wins")
            << "{\"autoUpdateHours\":3}" << std::optional(12) << std::optional(3);
        QTest::newRow("user off") << "{\"autoUpdateHours\":0}" << std::optional(12) << none;
        QTest::newRow("unreadable follows server")
            << "{\"autoUpdateHours\":\"soon\"}" << std::optional(24) << std::optional(24);
    }
    void intervalComesFromTheUserThenTheServer() {
        QFETCH(QString, extension);
        QFETCH(std::optional<int>, server);
        QFETCH(std::optional<int>, expected);
        ClashConfig config("http://example.test/s", extension);
        config.subscription.updateIntervalHours = server;
        QCOMPARE(SubscriptionUpdater::intervalHours(config), expected);
        // A file source yields nullopt whatever the extension or server says.
        ClashConfig file("file:///tmp/a.yaml", extension);
        file.subscription.updateIntervalHours = server;
        QCOMPARE(SubscriptionUpdater::intervalHours(file), std::nullopt);
    }

    void dueSubscriptionIsUpdatedAndAFailureKeepsTheCopy() {
        auto config = newSubscription();
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        const QString copyPath = runTask(config->getLocalPath());
        PreferencesStore preferences(m_home.filePath("due.json"));
        ProxyStorage storage(preferences);
        runTask(storage.addOrUpdateClashConfig(config));

        // An interval hour of 100 ms: the server's 12 hours pass in 1.2 s.
        SubscriptionUpdater updater(storage, std::chrono::milliseconds(100),
                                    std::chrono::milliseconds(100));
        QSignalSpy updates(&updater, &SubscriptionUpdater::updated);
        // From here the server serves B, and its user info has no expiry, so total becomes 100
        // after the first update.
        const int before = m_server.requests;
        m_server.body = document("B");
        m_server.headers[0].second = "upload=5; download=5; total=100";
        updater.start();
        QVERIFY(waitUntil([&] { return updates.size() >= 1; }));
        // The second argument of updated is the outcome: true here, with exactly one request made.
        QCOMPARE(updates.first().at(1).toBool(), true);
        QCOMPARE(m_server.requests, before + 1);
        QVERIFY(readCopy(copyPath).contains("name: B"));
        QCOMPARE(config->subscription.total, quint64(100));
        QVERIFY(config->subscription.lastUpdate);
        const QDateTime lastGood = *config->subscription.lastUpdate;

        // The server breaks: the copy and the last good time stay.
        m_server.status = 500;
        m_server.body = "down";
        QVERIFY(waitUntil([&] { return updates.size() >= 2; }));
        updater.stop();
        QCOMPARE(updates.at(1).at(1).toBool(), false);
        QVERIFY(readCopy(copyPath).contains("name: B"));
        QCOMPARE(config->subscription.lastUpdate, lastGood);
        QCOMPARE(config->subscription.total, quint64(100));
    }

    void offMeansNoUpdate() {
        PreferencesStore preferences(m_home.filePath("off.json"));
        ProxyStorage storage(preferences);
        auto config = newSubscription();
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        runTask(storage.addOrUpdateClashConfig(config));
        // A one-hour interval with a last update 30 days ago makes the entry due by a wide margin,
        // so only the user setting decides whether a request is sent.
        config->subscription.updateIntervalHours = 1;
        config->subscription.lastUpdate = QDateTime::currentDateTime().addDays(-30);
        SubscriptionUpdater updater(storage);

        // The setting is changed on the same object already added to storage, and updateDue acts
        // on it, as the request counts show.
        ClashConfigEx::setAutoUpdateHours(*config, 0);
        const int before = m_server.requests;
        runTask(updater.updateDue());
        QCOMPARE(m_server.requests, before);

        // The same record following the server's hour is long due.
        ClashConfigEx::setAutoUpdateHours(*config, std::nullopt);
        runTask(updater.updateDue());
        QCOMPARE(m_server.requests, before + 1);
    }

    // The entry is never fetched, so it has no interval and nothing is due. updateDue must still
    // save the in-memory details, which a second store reads back as a total of 300.
    void detailsOfAnotherFetchAreSaved() {
        PreferencesStore preferences(m_home.filePath("details.json"));
        ProxyStorage storage(preferences);
        auto config = newSubscription();
        runTask(storage.addOrUpdateClashConfig(config));
        // What the background refresh of a load leaves: details in memory only.
        config->subscription.parseUserInfo("upload=1; download=2; total=300");
        SubscriptionUpdater updater(storage);
        const int before = m_server.requests;
        runTask(updater.updateDue());
        QCOMPARE(m_server.requests, before); // nothing was due
        ProxyStorage reread(preferences);
        QCOMPARE(runTask(reread.getClashConfigs()).first()->subscription.total, quint64(300));
    }

private:
    // m_count gives every subscription its own path on the server, so working copies from
    // different cases never share a file.
    ClashConfigPtr newSubscription() {
        return ClashConfig::create(m_server.url(QStringLiteral("/s/%1").arg(++m_count)));
    }
    static QByteArray readCopy(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Kept alive for the whole run, because the plugin resources variable points at this
    // directory.
    QTemporaryDir m_emptyResources;
    QTemporaryDir m_home;
    SubscriptionServer m_server;
    // The fake service whose address is set as the helper's listen address in init().
    FakeHttpService m_check;
    int m_count = 0;
    BinaryMessenger m_messenger;
    std::unique_ptr<MethodChannel> m_plugin;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<ProxyStorage> m_storage;
    // Declared last, so it is destroyed before the storage, preferences and messenger it was built
    // on.
    std::unique_ptr<ClashEngine> m_engine;
};

QTEST_GUILESS_MAIN(TestSubscriptionUpdater)
#include "tst_subscription_updater.moc"
