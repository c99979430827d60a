// The template node store with a local HTTP service standing in for the template service:
// the connectivity handler, initialisation, download and the reading of the node files.

#include "platform/paths.h"
#include "platform/service_registry.h"
#include "shell/template_store/app_binding.h"
#include "shell/template_store/app_controller.h"
#include "shell/template_store/node_controller.h"
#include "shell/template_store/storage_service.h"
#include "utils/tests/test_support.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Two nodes, one with an emoji in its name, and one group that lists both by name. Tests compare
// both the downloaded file and the parsed nodes against these bytes.
const QByteArray kTemplate = "proxies:\n"
                             "  - {name: \"🔥 HK\", type: ss, server: hk.example.com, port: 8388}\n"
                             "  - {name: JP, type: trojan, server: jp.example.com, port: 443}\n"
                             "proxy-groups:\n"
                             "  - {name: Auto, type: url-test, proxies: [\"🔥 HK\", JP]}\n";
} // namespace

class TestTemplateStore : public QObject {
    Q_OBJECT

private:
    // A local HTTP service that answers with handler and records each request in requests.
    FakeHttpService m_service;
    QString m_url;
    // Rebuilt in each init(), so every test starts with fresh services and no subscriptions left
    // from the previous one.
    std::unique_ptr<ServiceRegistry> m_registry;

    QString configDir() const { return Paths::documentsDirectory() + "/config"; }
    QString templatePath() const { return configDir() + "/orvanta-dev.yaml"; }

    /// The three services as the app registers them, minus the real connectivity watcher.
    void registerServices() {
        // The test's own registry rather than the process-wide one. It is started before put() so
        // the NodeController hook runs immediately.
        m_registry = std::make_unique<ServiceRegistry>();
        m_registry->start();
        // The URL source reads m_url on each download, so a test can clear or change it after
        // registration.
        m_registry->put(std::make_shared<StorageService>([this] { return m_url; }));
        m_registry->put(std::make_shared<NodeController>(), [this](NodeController &nodes) {
            nodes.onStart(*m_registry->find<StorageService>());
        });
        // No start hook, so no connectivity watcher exists and reports reach the handler only
        // through direct onConnectivity calls.
        m_registry->put(std::make_shared<AppController>(*m_registry));
    }
    StorageService &store() { return *m_registry->find<StorageService>(); }
    NodeController &nodes() { return *m_registry->find<NodeController>(); }
    AppController &controller() { return *m_registry->find<AppController>(); }

    // Creates the parent folders first. A failing QVERIFY here returns only from this helper, and
    // the calling test goes on.
    void write(const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

private slots:
    void initTestCase() {
        m_service.start();
        // getConfigDir() creates only the last folder, so the documents folder must exist before
        // any test runs.
        QDir().mkpath(Paths::documentsDirectory());
    }

    void init() {
        // Each test starts without a config folder, and so without a template on disk.
        QDir(configDir()).removeRecursively();
        m_service.requests.clear();
        m_service.handler = [](const RecordedRequest &) {
            return FakeReply{200, kTemplate, "text/yaml"};
        };
        // firstNetworkDownloadsAndLoadsNodes checks that the hex segment of this path never
        // appears in the log.
        m_url = m_service.url(
            "/api/v1/public/services/7/0123456789abcdef0123456789abcdef?client=clash");
        registerServices();
    }

    void untouchedUntilANetworkIsReported() {
        // Gives any queued work a chance to run; registration alone must not touch the disk or the
        // service.
        QTest::qWait(50);
        QVERIFY(!QFileInfo::exists(configDir()));
        QVERIFY(m_service.requests.isEmpty());
        // "none" returns before the store is looked up, so the folder is still not created.
        runTask(controller().onConnectivity("none"));
        QVERIFY(!controller().networkAvailable());
        QVERIFY(!QFileInfo::exists(configDir()));
        QVERIFY(m_service.requests.isEmpty());
    }

    void firstNetworkDownloadsAndLoadsNodes() {
        LogCapture log;
        QSignalSpy groups(&nodes(), &NodeController::nodeGroupsChanged);
        // Runs the whole handler: download, write and ready. The node lists fill in the
        // background, through both the readyStamp subscription and the reload the handler starts.
        runTask(controller().onConnectivity("wifi"));
        QVERIFY(controller().networkAvailable());
        QCOMPARE(m_service.requests.size(), 1);
        QCOMPARE(m_service.requests.first().method, QString("GET"));
        QVERIFY(store().isReady());
        QVERIFY(!store().isInitializing());
        QVERIFY(store().readyStamp() > 0);
        QFile file(templatePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), kTemplate);
        // Reloads run as background tasks, so the test has to wait; either of the two reloads may
        // be the one counted.
        QTRY_VERIFY(groups.count() >= 1);
        QCOMPARE(nodes().proxyNodes().size(), 2);
        // The name was read in marker form and decoded back by ProxyNode::fromJson.
        QCOMPARE(nodes().proxyNodes().first().name, QString::fromUtf8("🔥 HK"));
        QCOMPARE(nodes().nodeGroups().size(), 1);
        // Set by getNodes() from the file it read, not from the record.
        QCOMPARE(nodes().nodeGroups().first().fileName, QString("orvanta-dev.yaml"));
        QVERIFY(log.text().contains("network:wifi"));
        // The access token never reaches the log.
        QVERIFY(!log.text().contains("0123456789abcdef0123456789abcdef"));

        // Later reports change only networkAvailable and log a line.
        runTask(controller().onConnectivity("none"));
        QVERIFY(!controller().networkAvailable());
        QVERIFY(log.text().contains("network:none(none)"));
        runTask(controller().onConnectivity("ethernet"));
        // The store is ready now, so the handler returns before initialising or reloading
        // anything.
        QCOMPARE(m_service.requests.size(), 1);
        QCOMPARE(nodes().proxyNodes().size(), 2);
    }

    void presentTemplateNeedsNoDownload() {
        write(templatePath(), kTemplate);
        // The file already exists, so ensureTemplate() downloads nothing and only marks the store
        // ready.
        runTask(controller().onConnectivity("ethernet"));
        QVERIFY(store().isReady());
        QVERIFY(m_service.requests.isEmpty());
    }

    // Without a template the store stays not ready and the next report tries again. After an
    // initialisation that yielded nothing the handler still starts the node reload, whose
    // getNodes() finds no template and asks the service once more; a failed download ends the
    // handler before that.
    void noTemplateLeavesTheStoreNotReady_data() {
        QTest::addColumn<bool>("urlSet");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<int>("requests");
        // No URL means no download and no request, including on the reload's second try.
        QTest::addRow("no URL set") << false << 200 << kTemplate << false << 0;
        // A 200 with an empty body is not written. The reload's getNodes() then finds no file and
        // downloads once more, giving two requests.
        QTest::addRow("empty answer") << true << 200 << QByteArray() << false << 2;
        // A 404 makes sendChecked throw, so the handler rethrows before starting a reload, leaving
        // one request.
        QTest::addRow("error page") << true << 404 << QByteArray("not found") << true << 1;
    }
    void noTemplateLeavesTheStoreNotReady() {
        QFETCH(bool, urlSet);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, throws);
        QFETCH(int, requests);
        if (!urlSet)
            m_url.clear();
        // Captured by reference; the handler is replaced before these locals go out of scope.
        m_service.handler = [&](const RecordedRequest &) {
            return FakeReply{status, body, "text/plain"};
        };
        bool threw = false;
        try {
            // runTask passes the handler's exception on, and throws is compared against that.
            runTask(controller().onConnectivity("wifi"));
        } catch (const std::exception &) {
            threw = true;
        }
        QCOMPARE(threw, throws);
        // isInitializing can turn true again when the background reload's getNodes() calls
        // initialize(), which is why the check is repeated after the pause.
        QTRY_VERIFY(!store().isInitializing());
        QTest::qWait(50); // a node reload that would ask again has had its chance
        QTRY_VERIFY(!store().isInitializing());
        QVERIFY(!store().isReady());
        QVERIFY(!QFile::exists(templatePath()));
        QCOMPARE(m_service.requests.size(), requests);

        // The next report of a network starts over.
        m_service.handler = [](const RecordedRequest &) {
            return FakeReply{200, kTemplate, "text/yaml"};
        };
        m_url = m_service.url(
            "/api/v1/public/services/7/0123456789abcdef0123456789abcdef?client=clash");
        // Same store and controller as above. The failed run left both isInitializing and isReady
        // false, so this report downloads.
        runTask(controller().onConnectivity("wifi"));
        QVERIFY(store().isReady());
    }

    void secondInitializeWhileOneRunsReturnsAtOnce() {
        m_service.handler = [](const RecordedRequest &) {
            // The first call must still be suspended on this request when the second one starts,
            // as the isInitializing check below confirms.
            return FakeReply{200, kTemplate, "text/yaml", false, 300};
        };
        auto first = std::make_shared<TaskState<bool>>();
        // The first initialize() is started but not awaited; first->done reports when it ends.
        auto driver = driveVoid(store().initialize(), first);
        QVERIFY(store().isInitializing());
        // Returns while the first call is still running, so the store is not ready yet.
        runTask(store().initialize()); // returns at once
        QVERIFY(!store().isReady());
        QVERIFY(waitUntil([&] { return first->done; }));
        QVERIFY(store().isReady());
        QCOMPARE(m_service.requests.size(), 1);
    }

    // Every .yaml file is read; a failing file keeps what it gave before the failure.
    void nodeFiles() {
        write(templatePath(), kTemplate);
        // This file has no proxy-groups key: P1 is kept, then the file fails, which produces the
        // log line checked below.
        write(configDir() + "/only-proxies.yaml",
              "proxies:\n  - {name: P1, type: http, server: a, port: 1}\n");
        // G2 has no type, so Q1 and G1 are kept and G3 is never read.
        write(configDir() + "/bad-group.yaml",
              "proxies:\n  - {name: Q1, type: http, server: b, port: 2}\n"
              "proxy-groups:\n  - {name: G1, type: select, proxies: [Q1]}\n"
              "  - {name: G2, proxies: [Q1]}\n  - {name: G3, type: select, proxies: [Q1]}\n");
        // Skipped entirely, because the .yaml suffix check is case-sensitive.
        write(configDir() + "/UPPER.YAML",
              "proxies:\n  - {name: U, type: http, server: c, port: 3}\nproxy-groups: []\n");
        // Not valid YAML, so the parse fails and this file adds nothing.
        write(configDir() + "/broken.yaml", "proxies: [ {name: \n");
        LogCapture log;
        auto [nodeList, groupList] = runTask(store().getNodes());
        QStringList nodeNames, groupNames;
        for (const auto &node : nodeList)
            nodeNames << node.name;
        for (const auto &group : groupList)
            groupNames << group.fileName + ":" + group.name;
        // Sorted because getNodes() reads the folder in no set order.
        nodeNames.sort();
        groupNames.sort();
        QCOMPARE(nodeNames, (QStringList{"JP", "P1", "Q1", QString::fromUtf8("🔥 HK")}));
        QCOMPARE(groupNames, (QStringList{"bad-group.yaml:G1", "orvanta-dev.yaml:Auto"}));
        QVERIFY(log.text().contains("proxy-groups"));
    }

    // Runs AppBinding itself, connectivity watcher included, on a local registry.
    void bindingRegistersTheThreeServices() {
        ServiceRegistry registry;
        AppBinding::dependencies(registry);
        QVERIFY(registry.isRegistered<StorageService>());
        QVERIFY(registry.isRegistered<NodeController>());
        QVERIFY(registry.isRegistered<AppController>());
        QVERIFY(!registry.find<StorageService>()->isReady());
        QCOMPARE(registry.find<StorageService>()->readyStamp(), 0);
        QVERIFY(!registry.find<AppController>()->networkAvailable());
        // The readyStamp subscription is live: a change reloads the lists.
        write(templatePath(), kTemplate);
        QSignalSpy reloaded(registry.find<NodeController>().get(),
                            &NodeController::proxyNodesChanged);
        runTask(registry.find<StorageService>()->initialize());
        QTRY_VERIFY_WITH_TIMEOUT(reloaded.count() >= 1, 5000);
        QCOMPARE(registry.find<NodeController>()->proxyNodes().size(), 2);
    }
};

QTEST_MAIN(TestTemplateStore)
#include "tst_template_store.moc"
