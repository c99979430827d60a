// The configuration list: the check mark fixed at opening, refresh only for http sources,
// choosing (keeps the mode, failures leave everything as it was), refresh notices, delete with
// confirmation, and the editor opened with the entry and reporting back.

#include "clash/working_copy.h"
#include "pages/clash_config/clash_config_ex.h"
#include "pages/clash_config/clash_config_helper.h"
#include "pages/clash_config/clash_config_list_controller.h"
#include "pages/clash_config/tests/screen_fixture.h"
#include "shell/frame/page_callback.h"

#include <QtTest>

// Qt Test case for ClashConfigListController. Every slot builds its own controller on the shared
// fixture f, and the state it leaves behind is cleared by init() before the next slot.
class TestConfigListPage : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test function, so whatever f.setUp() prepares is
    // shared by every slot below.
    void initTestCase() { f.setUp(); }
    // Qt Test calls init() before each test function and before each data row, so every case
    // starts from f.reset() and not from what the previous case stored, served or pushed.
    void init() { f.reset(); }

    // Four source schemes. Only the http and https rows expect RefreshableRole to be true; the
    // file and asset sources expect false.
    void refreshOnlyForHttpSources_data() {
        QTest::addColumn<QString>("sourcePath");
        QTest::addColumn<bool>("refreshable");
        QTest::newRow("http") << "http://example.test/a" << true;
        QTest::newRow("https") << "https://example.test/a" << true;
        QTest::newRow("file") << "file:///tmp/a.yaml" << false;
        QTest::newRow("asset") << "assets://a.yaml" << false;
    }
    // Stores one entry with the row's source path, loads the list, and reads the role from row 0.
    // The row count check first makes sure that row is the stored entry and not something left
    // over.
    void refreshOnlyForHttpSources() {
        QFETCH(QString, sourcePath);
        QFETCH(bool, refreshable);
        runTask(ProxyStorage::getInstance()->addOrUpdateClashConfig(
            ClashConfig::create(sourcePath, {}, "n")));
        ClashConfigListController page;
        runTask(page.loadConfigsTask());
        QCOMPARE(page.configs()->rowCount(), 1);
        QCOMPARE(page.configs()->index(0).data(ConfigListModel::RefreshableRole).toBool(),
                 refreshable);
    }

    // A runs before the page loads, and B runs between the two loads. After the reload, row 0 (A)
    // is still checked, row 1 (B) is not, and currentConfigSourcePath still gives A's path. The
    // check mark follows the configuration that was running when the page first loaded.
    void checkMarkStaysWhereItWasAtOpening() {
        auto a = f.run(f.serve("/a"), "A");
        ClashConfigListController page;
        runTask(page.loadConfigsTask());
        auto b = f.run(f.serve("/b"), "B");
        runTask(page.loadConfigsTask());
        QCOMPARE(page.configs()->rowCount(), 2);
        QVERIFY(page.configs()->index(0).data(ConfigListModel::CheckedRole).toBool());
        QVERIFY(!page.configs()->index(1).data(ConfigListModel::CheckedRole).toBool());
        QCOMPARE(page.currentConfigSourcePath(), a->sourcePath);
    }

    // A is the running entry and sits at row 0. Choosing it must leave the pushed page open (depth
    // stays 1), show no toast, and send no new request to the origin.
    void choosingTheCheckedEntryDoesNothing() {
        f.run(f.serve("/a"), "A");
        openPage();
        ClashConfigListController page;
        runTask(page.loadConfigsTask());
        // Request count taken before the choice, so any refetch caused by choosing would show up
        // in the comparison below.
        const int requests = int(f.origin.requests.size());
        runTask(page.onClashItemChanged(page.configs()->configAt(0)));
        QCOMPARE(Navigator::instance()->depth(), 1);
        QVERIFY(!Toast::instance()->isVisible());
        QCOMPARE(f.origin.requests.size(), requests);
    }

    // B is stored before A runs, and the test relies on B being row 0. Global mode is set before
    // the page opens. After choosing B, the engine runs B, the mode is still Global, and depth 0
    // shows the page closed with no toast.
    void choosingAnotherKeepsTheModeAndCloses() {
        const QString otherUrl = f.serve("/b");
        runTask(ProxyStorage::getInstance()->addOrUpdateClashConfig(
            ClashConfig::create(otherUrl, {}, "B")));
        f.run(f.serve("/a"), "A");
        runTask(f.engine->switchMode("Global"));
        openPage();
        ClashConfigListController page;
        runTask(page.loadConfigsTask());
        runTask(page.onClashItemChanged(page.configs()->configAt(0)));
        QCOMPARE(f.engine->currentConfig->sourcePath, otherUrl);
        QCOMPARE(runTask(f.engine->getMode()), "Global");
        QCOMPARE(Navigator::instance()->depth(), 0);
        QVERIFY(!Toast::instance()->isVisible());
    }

    // The served text is unterminated YAML and is stored first, so it sits at row 0.
    void choosingAnInvalidEntryChangesNothing() {
        const QString broken = f.serve("/broken", "proxies: [oops");
        runTask(ProxyStorage::getInstance()->addOrUpdateClashConfig(
            ClashConfig::create(broken, {}, "Broken")));
        auto running = f.run(f.serve("/a"), "A");
        openPage();
        ClashConfigListController page;
        runTask(page.loadConfigsTask());
        runTask(page.onClashItemChanged(page.configs()->configAt(0)));
        // The shared pointers themselves are compared, so the engine must still hold the very
        // object f.run returned. The page stays open, and storage still names A as current.
        QCOMPARE(f.engine->currentConfig, running);
        QCOMPARE(Toast::instance()->kind(), "toast");
        QCOMPARE(Toast::instance()->text(), S::current().configIncorrect());
        QCOMPARE(Navigator::instance()->depth(), 1);
        QCOMPARE(runTask(ProxyStorage::getInstance()->getCurrentClashConfig())->sourcePath,
                 running->sourcePath);
    }

    // The button reports what the source itself answered, whether or not a working copy
    // exists; a failure says why and keeps the copy, a success replaces it.
    void refreshShowsItsOutcome_data() {
        QTest::addColumn<bool>("hadCopy");
        QTest::addColumn<QByteArray>("served"); // null: the source answers 404
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        // Replacing a node name makes the served text differ from what an earlier copy held. The
        // content check at the end can then tell a rewritten copy from a kept one.
        const QByteArray changed = QByteArray(kSampleDocument).replace("JP 01", "JP 77");
        // Fetch failures are checked with startsWith further down, so the helper's text for this
        // prefix may be followed by further detail.
        const QString failure = ClashConfigHelper::refreshFailureText("loadConfig error:");
        QTest::newRow("first fetch") << false << changed << "success" << S::current().refreshSuccess();
        QTest::newRow("first fetch fails") << false << QByteArray() << "error" << failure;
        QTest::newRow("copy updated") << true << changed << "success" << S::current().refreshSuccess();
        QTest::newRow("source gone, copy kept") << true << QByteArray() << "error" << failure;
        // The page is served with success but is not a configuration. The expected message is the
        // failure text built from a null string.
        QTest::newRow("source no longer a configuration, copy kept")
            << true << QByteArray("<html>login</html>") << "error"
            << ClashConfigHelper::refreshFailureText(QString());
    }
    void refreshShowsItsOutcome() {
        QFETCH(bool, hadCopy);
        QFETCH(QByteArray, served);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        // The data tag goes into the path, so each row gets its own served document and its own
        // working copy.
        const QString url = f.serve(QStringLiteral("/r-%1").arg(QTest::currentDataTag()));
        auto config = ClashConfig::create(url);
        const QString copy = runTask(config->getLocalPath());
        // For the hadCopy rows, one load from the initially served document writes the copy before
        // the source is changed.
        if (hadCopy)
            QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        // When no copy exists yet, readAll gives an empty array, so "before" is empty for the rows
        // without a copy.
        const QByteArray before = readAll(copy);
        // A null QByteArray in the data means the document is removed from the fixture, which
        // makes the source answer 404.
        if (served.isNull())
            f.documents.remove(QUrl(url).path());
        else
            f.serve(QUrl(url).path(), served);
        ClashConfigListController page;
        runTask(page.doRefConfig(config));
        QCOMPARE(Toast::instance()->kind(), kind);
        QVERIFY2(Toast::instance()->text().startsWith(text), qPrintable(Toast::instance()->text()));
        // The expected copy has every %ORIGIN% in the served text replaced by the origin's
        // address.
        const QByteArray fetched = QByteArray(served).replace("%ORIGIN%", f.origin.address().toUtf8());
        // The working copy carries the installation's secret when the document sets none.
        QCOMPARE(readAll(copy), kind == u"success"
                                    ? WorkingCopy::withSecret(fetched, WorkingCopy::appSecret())
                                    : before);
    }

    // The callback is set as a dynamic property and collects each reported source path into
    // "deleted".
    void deleteAsksFirst() {
        auto running = f.run(f.serve("/a"), "A");
        runTask(ProxyStorage::getInstance()->addOrUpdateClashConfig(
            ClashConfig::create(f.serve("/b"), {}, "B")));
        QStringList deleted;
        ClashConfigListController page;
        page.setProperty("configDeletedCallback",
                         PageCallback::wrap([&](const QVariant &v) { deleted << v.toString(); }));
        runTask(page.loadConfigsTask());

        // tryToDelConfig only raises the confirmation. Cancelling clears it, and storage still
        // holds both entries.
        page.tryToDelConfig(0);
        QVERIFY(page.confirmingDelete());
        page.cancelDelete();
        QVERIFY(!page.confirmingDelete());
        QCOMPARE(runTask(ProxyStorage::getInstance()->getClashConfigs()).size(), 2);

        // The entry in use may go too: the home page then makes the first remaining current.
        page.tryToDelConfig(0);
        // The deletion is reported asynchronously, hence the wait. Row 0 is the running A, and its
        // source path is what the callback receives.
        page.confirmDelete();
        QVERIFY(waitUntil([&] { return !deleted.isEmpty(); }));
        QCOMPARE(deleted, QStringList{running->sourcePath});
        QCOMPARE(page.configs()->rowCount(), 1);

        // doDelAction deletes with no confirmation step, emptying both the list and storage.
        runTask(page.doDelAction(page.configs()->configAt(0)));
        QCOMPARE(page.configs()->rowCount(), 0);
        QCOMPARE(runTask(ProxyStorage::getInstance()->getClashConfigs()).size(), 0);
    }

    void editorOpensWithTheEntryAndReportsBack() {
        auto config = ClashConfig::create(f.serve("/a"), {}, "A");
        // Set before storing, so the editor's initialClashCompatible must come back true.
        ClashConfigEx::setClashCompatible(*config, true);
        runTask(ProxyStorage::getInstance()->addOrUpdateClashConfig(config));
        QStringList saved;
        ClashConfigListController page;
        page.setProperty("configSavedCallback",
                         PageCallback::wrap([&](const QVariant &v) { saved << v.toString(); }));
        runTask(page.loadConfigsTask());

        // edit(0) pushes the editor with row 0's URL, name and compatibility flag as initial
        // properties.
        page.edit(0);
        QCOMPARE(Navigator::instance()->currentPage(), Navigator::page("ConfigEditPage"));
        QVariantMap properties = Navigator::instance()->currentProperties();
        QCOMPARE(properties.value("initialUrl").toString(), config->sourcePath);
        QCOMPARE(properties.value("initialName").toString(), "A");
        QCOMPARE(properties.value("initialClashCompatible").toBool(), true);

        // A post from the editor reaches the opener and reloads the list.
        runTask(ProxyStorage::getInstance()->addOrUpdateClashConfig(
            ClashConfig::create(f.serve("/new"), {}, "New")));
        // Calling the editor's onPosted callback with the new URL must forward it to
        // configSavedCallback. It also reloads the list in the background, which the wait observes
        // as the second row.
        properties.value("onPosted").value<PageCallback *>()->call(f.origin.url("/new"));
        QCOMPARE(saved, QStringList{f.origin.url("/new")});
        QVERIFY(waitUntil([&] { return page.configs()->rowCount() == 2; }));

        // The editor is popped before add(), so currentProperties reads the new editor's values:
        // an empty URL and name, and compatibility off.
        Navigator::instance()->pop();
        page.add();
        properties = Navigator::instance()->currentProperties();
        QCOMPARE(properties.value("initialUrl").toString(), QString());
        QCOMPARE(properties.value("initialName").toString(), QString());
        QCOMPARE(properties.value("initialClashCompatible").toBool(), false);
    }

private:
    // Returns an empty array when the file cannot be opened. That is how a missing working copy
    // reads as "before".
    static QByteArray readAll(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Pushing the list page sets the navigator depth to 1. The tests then read the depth to tell
    // whether a choice closed the page.
    static void openPage() { Navigator::instance()->push(Navigator::page("ClashConfigListPage")); }

    ScreenFixture f;
};

QTEST_MAIN(TestConfigListPage)
#include "tst_config_list_page.moc"
