// The home page's controller with a fake loader and engine over a real store: migration of
// old files, the layouts' state, the reload rules of the callbacks, the drawer and the scan.

#include "clash/proxy_storage.h"
#include "pages/home/home_page.h"
#include "platform/preferences_store.h"
#include "shell/frame/navigator.h"
#include "shell/frame/page_callback.h"
#include "shell/localisation/s.h"
#include "utils/tests/test_support.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Sets up each test with a fresh temporary directory, store and empty navigation stack, and builds
// pages whose services record into the members below instead of reaching an engine, loader or
// scanner.
class TestHomePage : public QObject {
    Q_OBJECT

private:
    // A new directory per test, so the Documents folder and the preference file always start
    // empty.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<ProxyStorage> m_storage;
    QStringList m_loaded;   // source paths handed to the loader
    QStringList m_switched; // source paths handed to switchConfig
    QString m_scanResult;
    int m_engineObtained = 0;
    bool m_lanAllowed = false;      // the stored consent the page reads
    QList<bool> m_lanChanges;       // what the page asked the engine to store and apply

    QString documents() const { return m_dir->filePath("Documents"); }

    // Each lambda reads or writes members when it is called, so a value set after makePage, such
    // as m_scanResult, is still seen by the page.
    std::unique_ptr<HomePage> makePage() {
        HomePage::Services services;
        services.obtainEngine = [this] { ++m_engineObtained; };
        services.switchConfig = [this](ClashConfigPtr config) -> QCoro::Task<void> {
            m_switched << config->sourcePath;
            co_return;
        };
        // A file whose text says "invalid" fails to load, like a document the core rejects.
        services.loadConfig = [this](ClashConfigPtr config) -> QCoro::Task<std::optional<QString>> {
            // Records the path and then reads the file behind the URL; a file that cannot be
            // opened counts as a success, and any text returned is the failure.
            m_loaded << config->sourcePath;
            QFile file(QUrl(config->sourcePath).toLocalFile());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains("invalid"))
                co_return QStringLiteral("rejected");
            co_return std::nullopt;
        };
        services.storage = m_storage.get();
        services.scan = [this]() -> QCoro::Task<QString> { co_return QString(m_scanResult); };
        services.documentsDirectory = [this] { return documents(); };
        services.lanAllowed = [this] { return m_lanAllowed; };
        services.setLanAllowed = [this](bool allowed) -> QCoro::Task<void> {
            m_lanChanges << allowed;
            m_lanAllowed = allowed;
            co_return;
        };
        return std::make_unique<HomePage>(services);
    }

    // Runs loadConfigs to completion before returning.
    void load(HomePage &page) { runTask(page.loadConfigs()); }

    // Creates the parent folders first; a failed QVERIFY here only returns from this helper.
    void write(const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Gives an empty array for a file that does not exist, so comparisons against it fail rather
    // than crash.
    static QByteArray readAll(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Stores the file as a configuration named "Mine" and returns it, so tests can use its
    // sourcePath.
    ClashConfigPtr stored(const QString &path) {
        auto config = ClashConfig::fromFile(path, QStringLiteral("Mine"));
        runTask(m_storage->addOrUpdateClashConfig(config));
        return config;
    }

private slots:
    void initTestCase() { S::load(QLocale(QLocale::English)); }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QDir().mkpath(documents());
        m_preferences = std::make_unique<PreferencesStore>(m_dir->filePath("preferences.json"));
        m_storage = std::make_unique<ProxyStorage>(*m_preferences);
        m_loaded.clear();
        m_switched.clear();
        m_scanResult.clear();
        m_engineObtained = 0;
        // Clears pages pushed by an earlier test, so currentPage and depth start from home.
        Navigator::instance()->popToHome();
    }

    void emptyStoreShowsTheAddPanel() {
        auto page = makePage();
        // Loading is true from construction until the first load ends.
        QVERIFY(page->loading()); // from creation until the first load ends
        QSignalSpy changes(page.get(), &HomePage::changed);
        load(*page);
        QCOMPARE(m_engineObtained, 1);
        QVERIFY(!page->loading());
        QVERIFY(!page->hasConfig());
        // An empty store leads to no switch call.
        QVERIFY(m_switched.isEmpty()); // the engine keeps what it runs
        QVERIFY(changes.count() >= 2);
        QCOMPARE(S::current().nodesEmpty(), QString::fromUtf8("暂无节点，添加后即可使用"));
    }

    // .yaml files are imported when they load and deleted either way; .yml and .YAML stay.
    void migratesOldFiles() {
        // Only files ending in lower-case ".yaml" are migrated: "good" imports and is deleted,
        // "bad" fails and becomes ".not-imported", and "worse", whose ".not-imported" name is
        // already taken, becomes ".not-imported-2" so the earlier copy survives. "keep.yml",
        // "UPPER.YAML" and the directory "folder.yaml" are left as they are.
        const QString old = documents() + "/clash";
        write(old + "/good.yaml", "proxies: []\n");
        write(old + "/bad.yaml", "invalid\n");
        write(old + "/worse.yaml", "invalid\n");
        write(old + "/worse.yaml.not-imported", "kept from an earlier start\n");
        write(old + "/keep.yml", "proxies: []\n");
        write(old + "/UPPER.YAML", "proxies: []\n");
        QDir().mkpath(old + "/folder.yaml"); // a directory, not a file
        auto page = makePage();
        load(*page);

        QVERIFY(!QFile::exists(old + "/good.yaml"));
        // What failed to import may be the only copy: kept under a name not imported again.
        QVERIFY(!QFile::exists(old + "/bad.yaml"));
        QCOMPARE(readAll(old + "/bad.yaml.not-imported"), QByteArray("invalid\n"));
        QCOMPARE(readAll(old + "/worse.yaml.not-imported"),
                 QByteArray("kept from an earlier start\n"));
        QCOMPARE(readAll(old + "/worse.yaml.not-imported-2"), QByteArray("invalid\n"));
        QVERIFY(QFile::exists(old + "/keep.yml"));
        QVERIFY(QFile::exists(old + "/UPPER.YAML"));
        QVERIFY(QFileInfo(old + "/folder.yaml").isDir());

        const auto configs = runTask(m_storage->getClashConfigs());
        QCOMPARE(configs.size(), 1);
        QCOMPARE(configs.first()->name, QString("Orvanta"));
        QCOMPARE(configs.first()->sourcePath, "file://" + old + "/good.yaml");
        // The imported one is current: loaded again and handed to the engine.
        QVERIFY(page->hasConfig());
        QCOMPARE(page->loadedSourcePath(), configs.first()->sourcePath);
        QCOMPARE(m_switched, QStringList{configs.first()->sourcePath});

        // A second start sees nothing to migrate.
        m_loaded.clear();
        // The loader is asked only for the current configuration, so the first load left nothing
        // to migrate.
        load(*page);
        QCOMPARE(m_loaded, QStringList{configs.first()->sourcePath});
    }

    // A stored configuration that the loader rejects is still shown, but it is never handed to
    // switchConfig.
    void currentConfigThatFailsToLoadIsShownButNotSwitched() {
        const QString path = m_dir->filePath("broken.yaml");
        write(path, "invalid\n");
        stored(path);
        auto page = makePage();
        load(*page);
        QVERIFY(page->hasConfig());
        QVERIFY(m_switched.isEmpty());
    }

    // onPosted (and onConfigSaved) reload when nothing was loaded or the URL is the loaded one.
    void postReloadRules_data() {
        QTest::addColumn<bool>("haveConfig");
        QTest::addColumn<bool>("sameUrl");
        QTest::addColumn<bool>("reloads");
        QTest::addRow("first configuration") << false << false << true;
        QTest::addRow("the loaded one edited") << true << true << true;
        QTest::addRow("another one") << true << false << false;
    }
    void postReloadRules() {
        QFETCH(bool, haveConfig);
        QFETCH(bool, sameUrl);
        QFETCH(bool, reloads);
        const QString path = m_dir->filePath("mine.yaml");
        write(path, "proxies: []\n");
        QString loadedUrl;
        if (haveConfig)
            loadedUrl = stored(path)->sourcePath;
        auto page = makePage();
        load(*page);
        // The posted URL is either the loaded one or an unrelated address.
        const QString posted = sameUrl ? loadedUrl : QStringLiteral("https://example.com/sub");

        // The editor's onPosted and the list's onConfigSaved are checked with the same rule.
        for (const bool fromList : {false, true}) {
            Navigator::instance()->popToHome();
            if (fromList)
                page->openConfigList();
            else
                page->addConfig(QString());
            const QString callbackName = fromList ? "onConfigSaved" : "onPosted";
            // Each pushed page receives its callbacks as navigator properties.
            auto *callback = Navigator::instance()
                                 ->currentProperties()
                                 .value(callbackName)
                                 .value<PageCallback *>();
            QVERIFY(callback);
            // A new spy on each pass, so every count starts at zero.
            QSignalSpy loaded(page.get(), &HomePage::loaded);
            callback->call(posted);
            if (reloads) {
                QTRY_COMPARE(loaded.count(), 1);
            } else {
                // Nothing signals that no reload happened, so the test waits 200 ms before
                // checking.
                QTest::qWait(200);
                QCOMPARE(loaded.count(), 0);
            }
        }
    }

    // onConfigDeleted reloads even for an unrelated URL; the configuration was removed from the
    // store first, so the reload finds none.
    void deletingFromTheListAlwaysReloads() {
        const QString path = m_dir->filePath("mine.yaml");
        write(path, "proxies: []\n");
        auto config = stored(path);
        auto page = makePage();
        load(*page);
        QVERIFY(page->hasConfig());
        page->openConfigList();
        QCOMPARE(Navigator::instance()->currentPage(), Navigator::page("ClashConfigListPage"));
        runTask(m_storage->delClashConfig(config->sourcePath));
        auto *deleted = Navigator::instance()
                            ->currentProperties()
                            .value("onConfigDeleted")
                            .value<PageCallback *>();
        QSignalSpy loaded(page.get(), &HomePage::loaded);
        deleted->call(QStringLiteral("file:///somewhere/else.yaml"));
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(!page->hasConfig()); // none left: the add panel comes back
    }

    // A blank add passes an empty URL and name, clashCompatible false, and an onPosted callback.
    void editorIsOpenedWithTheContract() {
        auto page = makePage();
        load(*page);
        page->addConfig(QString());
        QCOMPARE(Navigator::instance()->currentPage(), Navigator::page("ConfigEditPage"));
        const QVariantMap properties = Navigator::instance()->currentProperties();
        QCOMPARE(properties.value("initialUrl").toString(), QString());
        QCOMPARE(properties.value("initialName").toString(), QString());
        QCOMPARE(properties.value("initialClashCompatible").toBool(), false);
        QVERIFY(properties.value("onPosted").value<PageCallback *>());
    }

    void scanOpensTheEditorOnlyWithText_data() {
        QTest::addColumn<QString>("scanned");
        QTest::addColumn<bool>("viaDrawer");
        QTest::addRow("panel, text") << "https://example.com/s?token=1" << false;
        QTest::addRow("panel, nothing") << "" << false;
        QTest::addRow("drawer, text") << "https://example.com/t" << true;
        QTest::addRow("drawer, nothing") << "" << true;
    }
    void scanOpensTheEditorOnlyWithText() {
        QFETCH(QString, scanned);
        QFETCH(bool, viaDrawer);
        auto page = makePage();
        load(*page);
        m_scanResult = scanned;
        if (viaDrawer) {
            page->openDrawer();
            // The drawer closes as soon as the action is handled, before the scan finishes.
            page->onDrawerAction(HomeDrawerAction::scanToAdd);
            QVERIFY(!page->drawerOpen());
        } else {
            runTask(page->scanThenAdd());
        }
        // The drawer path starts the scan without a task to await, so the test waits briefly for
        // it.
        QTest::qWait(20);
        if (scanned.isEmpty()) {
            // Empty scan text pushes no page.
            QCOMPARE(Navigator::instance()->depth(), 0);
        } else {
            QCOMPARE(Navigator::instance()->currentPage(), Navigator::page("ConfigEditPage"));
            QCOMPARE(Navigator::instance()->currentProperties().value("initialUrl").toString(),
                     scanned);
        }
    }

    // toString gives "HomeDrawerAction." followed by the name; "close" opens no page, so
    // currentPage is an empty URL.
    void drawerActions_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("opens");
        QTest::addColumn<QString>("text");
        QTest::addRow("close") << int(HomeDrawerAction::close) << ""
                               << "HomeDrawerAction.close";
        QTest::addRow("nodeAdd") << int(HomeDrawerAction::nodeAdd) << "ConfigEditPage"
                                 << "HomeDrawerAction.nodeAdd";
    }
    void drawerActions() {
        QFETCH(int, action);
        QFETCH(QString, opens);
        QFETCH(QString, text);
        QCOMPARE(HomeDrawerActionNs::toString(HomeDrawerAction(action)), text);
        auto page = makePage();
        page->openDrawer();
        QVERIFY(page->drawerOpen());
        page->onDrawerAction(HomeDrawerAction(action));
        QVERIFY(!page->drawerOpen());
        QCOMPARE(Navigator::instance()->currentPage(),
                 opens.isEmpty() ? QUrl() : Navigator::page(opens));
        // The drawer view reports the action by name.
        Navigator::instance()->popToHome();
        page->openDrawer();
        // The part after the dot ("close" or "nodeAdd") is the name drawerAction takes.
        page->drawerAction(text.section('.', 1));
        QVERIFY(!page->drawerOpen());
        QCOMPARE(Navigator::instance()->currentPage(),
                 opens.isEmpty() ? QUrl() : Navigator::page(opens));
    }

    // The drawer's switch: off until the user turns it on; each real change goes to the engine
    // once and is announced, a repeated value does nothing.
    void lanSwitchStoresAndAppliesTheConsent() {
        // init does not reset these two members, so this test resets them itself.
        m_lanAllowed = false;
        m_lanChanges.clear();
        auto page = makePage();
        QVERIFY(!page->lanAllowed());
        QSignalSpy changed(page.get(), &HomePage::lanAllowedChanged);
        page->setLanAllowed(true);
        QVERIFY(page->lanAllowed());
        // Setting the value it already has sends nothing, so only true and then false reach the
        // engine.
        page->setLanAllowed(true);
        page->setLanAllowed(false);
        QVERIFY(!page->lanAllowed());
        QCOMPARE(m_lanChanges, (QList<bool>{true, false}));
        QCOMPARE(changed.count(), 2);
        // The view writes the property.
        QVERIFY(page->setProperty("lanAllowed", true));
        QCOMPARE(m_lanChanges.last(), true);
    }

    void logButtonOpensTheLogViewer() {
        auto page = makePage();
        page->openLogViewer();
        QCOMPARE(Navigator::instance()->currentPage(), Navigator::page("LogViewer"));
    }
};

QTEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
