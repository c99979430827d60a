// The configuration editor: title, validation order, the two kinds of failure messages, the
// successful post (header, stored flag, opener told, page closed), renaming by re-posting the
// same URL, file import and scan.

#include "pages/clash_config/clash_config_ex.h"
#include "pages/clash_config/config_edit_controller.h"
#include "pages/clash_config/tests/screen_fixture.h"
#include "shell/frame/page_callback.h"

#include <QCoroTimer>
#include <QtTest>

// Drives ConfigEditController against ScreenFixture. Each test begins with an empty store, mode
// Rule, no pages open, no toast shown and a check service that accepts everything.
class TestConfigEditPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { f.setUp(); }
    void init() { f.reset(); }

    // The title is nodeAdd only when both the URL and the name are empty. Either one alone already
    // gives the edit title.
    void title_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("new") << ""
                             << "" << S::current().nodeAdd();
        QTest::newRow("scanned url") << "http://x/s"
                                     << "" << S::current().edit();
        QTest::newRow("name only") << ""
                                   << "A" << S::current().edit();
    }
    void title() {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(QString, title);
        ConfigEditController page;
        page.initialize(url, name, false);
        QCOMPARE(page.title(), title);
        QCOMPARE(page.url(), url);
        QCOMPARE(page.name(), name);
    }

    // Name is checked before URL, so the row with both empty reports the missing name. Only the
    // unknown scheme gives kind "error". A failed fetch or parse shows configIncorrect followed by
    // ": " and a detail. A rejection from the check service appends its error text, here "bad
    // rule".
    void rejectedPostsStoreNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("urlPath");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        const S &s = S::current();
        QTest::newRow("no name") << ""
                                 << "/ok"
                                 << "toast" << s.configNameRequired();
        QTest::newRow("no url") << "A"
                                << ""
                                << "toast" << s.configUrlRequired();
        QTest::newRow("name checked first") << ""
                                            << ""
                                            << "toast" << s.configNameRequired();
        QTest::newRow("unknown scheme") << "A"
                                        << "ftp://x/a.yaml"
                                        << "error" << s.configIncorrect();
        QTest::newRow("unreachable") << "A"
                                     << "/missing"
                                     << "toast" << s.configIncorrect() + ": ";
        QTest::newRow("unparsable") << "A"
                                    << "/garbage"
                                    << "toast" << s.configIncorrect() + ": ";
        QTest::newRow("core rejects") << "A"
                                      << "/rejected"
                                      << "toast" << s.configIncorrect() + ": bad rule";
    }
    void rejectedPostsStoreNothing() {
        QFETCH(QString, name);
        QFETCH(QString, urlPath);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        // Both documents are served for every row, but rejectWith is set only for the "/rejected"
        // row. reset clears it before the next test.
        f.serve("/garbage", "proxies: [oops");
        f.serve("/rejected");
        if (urlPath == u"/rejected")
            f.rejectWith = "bad rule";
        // Paths that start with '/' become URLs on the origin. An empty URL or one with a foreign
        // scheme is used exactly as given.
        const QString url = urlPath.startsWith(u'/') ? f.origin.url(urlPath) : urlPath;
        // Pushes the editor so the depth is 1. A failed post must leave that page open.
        openPage();
        bool posted = false;
        ConfigEditController page;
        // The opener hears of a post through the postedCallback property. A rejected post must
        // never call it.
        page.setProperty("postedCallback",
                         PageCallback::wrap([&](const QVariant &) { posted = true; }));
        page.initialize(url, name, false);
        QVERIFY(!runTask(page.doPost()));
        QCOMPARE(Toast::instance()->kind(), kind);
        QVERIFY2(Toast::instance()->text().startsWith(text), qPrintable(Toast::instance()->text()));
        QVERIFY(!posted);
        QCOMPARE(Navigator::instance()->depth(), 1);
        // The failed post leaves both fields as the user typed them.
        QCOMPARE(page.url(), url);
        QCOMPARE(page.name(), name);
        QVERIFY(runTask(ProxyStorage::getInstance()->getClashConfigs()).isEmpty());
    }

    // A name made only of spaces counts as given and is stored unchanged.
    void namesOfSpacesPass() {
        ConfigEditController page;
        page.initialize(f.serve("/a"), "  ", false);
        QVERIFY(runTask(page.doPost()));
        QCOMPARE(runTask(ProxyStorage::getInstance()->getClashConfigs()).first()->name, "  ");
    }

    // toggleClashCompatible turns the flag on, since initialize starts it off here. The fetch
    // therefore carries User-Agent "Clash", and the stored record keeps the flag. On success the
    // callback receives the URL, the page is popped and no toast remains.
    void postStoresReportsAndCloses() {
        const QString url = f.serve("/a");
        openPage();
        QStringList posted;
        ConfigEditController page;
        page.setProperty("postedCallback",
                         PageCallback::wrap([&](const QVariant &v) { posted << v.toString(); }));
        page.initialize("", "", false);
        page.setName("Mine");
        page.setUrl(url);
        page.toggleClashCompatible();
        QVERIFY(runTask(page.doPost()));
        // last() picks the request made by this post, in case the origin answered other requests
        // for "/a" earlier.
        QCOMPARE(f.origin.requestsTo("/a").last().headers.value("user-agent"), "Clash");
        const auto stored = runTask(ProxyStorage::getInstance()->getClashConfigs());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first()->sourcePath, url);
        QCOMPARE(stored.first()->name, "Mine");
        QVERIFY(ClashConfigEx::clashCompatible(*stored.first()));
        QCOMPARE(posted, QStringList{url});
        QCOMPARE(Navigator::instance()->depth(), 0);
        QVERIFY(!Toast::instance()->isVisible());
    }

    // Records are keyed by source URL, so posting the same URL twice leaves one entry named after
    // the later post.
    void repostingTheSameUrlRenames() {
        const QString url = f.serve("/a");
        for (const QString &name : {QStringLiteral("First"), QStringLiteral("Second")}) {
            ConfigEditController page;
            page.initialize(url, name, false);
            QVERIFY(runTask(page.doPost()));
        }
        const auto stored = runTask(ProxyStorage::getInstance()->getClashConfigs());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first()->name, "Second");
    }

    // Changing the URL in an editor opened on "/a" adds a second record and keeps the one for
    // "/a".
    void changingTheUrlAddsAnEntry() {
        ConfigEditController first;
        first.initialize(f.serve("/a"), "A", false);
        QVERIFY(runTask(first.doPost()));
        ConfigEditController edited;
        edited.initialize(f.origin.url("/a"), "A", false);
        edited.setUrl(f.serve("/b"));
        QVERIFY(runTask(edited.doPost()));
        QCOMPARE(runTask(ProxyStorage::getInstance()->getClashConfigs()).size(), 2);
    }

    // A source added again after its deletion, or a changed URL, is fetched: the old copy
    // that may still lie in the working directory vouches for nothing. A failed fetch stores
    // nothing and leaves the copy as it was.
    void newSourcesAreFetched_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("re-added after deletion") << "re-add";
        QTest::newRow("url changed to it") << "edit";
    }
    // The first post stores "Again" and leaves a working copy. Deleting the record leaves that
    // copy on disk, which the later comparisons rely on. In the "edit" row, another record,
    // "Other", exists when the deleted URL is posted again.
    void newSourcesAreFetched() {
        QFETCH(QString, how);
        const QString url = f.serve("/again");
        const QString other = f.serve("/other");
        {
            ConfigEditController page;
            page.initialize("", "", false);
            page.setName("Again");
            page.setUrl(url);
            QVERIFY(runTask(page.doPost()));
        }
        auto *store = ProxyStorage::getInstance();
        const ClashConfigPtr first = runTask(store->getClashConfigs()).first();
        // The copy's path and bytes are captured before deletion. readAll gives an empty array for
        // a missing file, so the later equality checks also prove the file was neither removed nor
        // rewritten.
        const QString copy = runTask(first->getLocalPath());
        const QByteArray copied = readAll(copy);
        QVERIFY(!copied.isEmpty());
        runTask(store->delClashConfig(url));
        if (how == u"edit") {
            ConfigEditController page;
            page.initialize("", "", false);
            page.setName("Other");
            page.setUrl(other);
            QVERIFY(runTask(page.doPost()));
        }
        const auto storedBefore = runTask(store->getClashConfigs());

        // In the "edit" row the editor opens on Other and its URL is changed to the deleted one.
        // In the "re-add" row it starts empty.
        auto postAgain = [&] {
            ConfigEditController page;
            if (how == u"edit")
                page.initialize(other, "Other", false);
            else
                page.initialize("", "", false);
            page.setName("Again");
            page.setUrl(url);
            return runTask(page.doPost());
        };
        f.documents.remove("/again"); // the subscription is gone: 404
        QVERIFY(!postAgain());
        QCOMPARE(Toast::instance()->kind(), "toast");
        QVERIFY2(Toast::instance()->text().startsWith(S::current().configIncorrect() + ": "),
                 qPrintable(Toast::instance()->text()));
        QCOMPARE(runTask(store->getClashConfigs()).size(), storedBefore.size());
        QCOMPARE(readAll(copy), copied);

        f.serve("/again", "proxies: [oops"); // answers, but no configuration
        QVERIFY(!postAgain());
        QCOMPARE(runTask(store->getClashConfigs()).size(), storedBefore.size());
        QCOMPARE(readAll(copy), copied);

        // Once the source answers with a valid document again, the post succeeds and the copy at
        // the same path now holds the new node name.
        f.serve("/again", QByteArray(kSampleDocument).replace("HK 01", "HK 99"));
        QVERIFY(postAgain());
        QVERIFY(readAll(copy).contains("HK 99"));
    }

    // Renaming a stored subscription trusts its copy: it works while the source is down.
    void autoUpdateChoiceIsStoredAndShownAgain() {
        // The editor starts on autoUpdateFollow. One cycle gives autoUpdateOff, and two more
        // cycles give 12 hours, which the post stores as 12.
        const QString url = f.serve("/auto");
        {
            ConfigEditController page;
            page.initialize(url, "A", false);
            QCOMPARE(page.autoUpdateText(), S::current().autoUpdateFollow());
            page.cycleAutoUpdate();
            QCOMPARE(page.autoUpdateText(), S::current().autoUpdateOff());
            page.cycleAutoUpdate();
            page.cycleAutoUpdate();
            QCOMPARE(page.autoUpdateText(), "12 " + S::current().autoUpdateHours());
            QVERIFY(runTask(page.doPost()));
        }
        auto stored = runTask(ProxyStorage::getInstance()->getClashConfigs());
        QCOMPARE(ClashConfigEx::autoUpdateHours(*stored.first()), 12);

        // Opened again, the editor shows the stored choice; back to the server's interval
        // removes it.
        ConfigEditController page;
        page.initialize(url, "A", false);
        // The editor reads the stored choice asynchronously after initialize, hence the wait.
        QVERIFY(waitUntil([&] { return page.autoUpdateHours() == 12; }));
        // Choosing kFollowServer removes the stored hours, so reading them back gives nullopt.
        page.setAutoUpdateHours(ConfigEditController::kFollowServer);
        QVERIFY(runTask(page.doPost()));
        stored = runTask(ProxyStorage::getInstance()->getClashConfigs());
        QCOMPARE(ClashConfigEx::autoUpdateHours(*stored.first()), std::nullopt);
    }

    // After the source stops answering, a post that changes only the name of the stored URL still
    // succeeds and stores the new name.
    void renamingAStoredSourceNeedsNoFetch() {
        const QString url = f.serve("/renamed");
        {
            ConfigEditController page;
            page.initialize(url, "Before", false);
            QVERIFY(runTask(page.doPost()));
        }
        f.documents.remove("/renamed");
        ConfigEditController page;
        page.initialize(url, "Before", false);
        page.setName("After");
        QVERIFY(runTask(page.doPost()));
        QCOMPARE(runTask(ProxyStorage::getInstance()->getClashConfigs()).first()->name, "After");
    }

    void importedFileIsPosted() {
        QTemporaryDir dir;
        const QString path = dir.filePath("mine.yaml");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(kSampleDocument).replace("%ORIGIN%", f.origin.address().toUtf8()));
        file.close();

        ConfigEditController page;
        page.initialize("http://old", "Local", false);
        page.importFile(QUrl());
        QCOMPARE(page.url(), "http://old");
        page.importFile(QUrl::fromLocalFile(path));
        QCOMPARE(page.url(), "file://" + path);
        QVERIFY(runTask(page.doPost()));
        QCOMPARE(runTask(ProxyStorage::getInstance()->getClashConfigs()).first()->sourcePath,
                 "file://" + path);
    }

    // The scanner lambda returns whatever scanned holds at the time of the call. An empty result
    // leaves the URL alone, and any text replaces it.
    void scanReplacesTheUrlOnlyWithText() {
        ConfigEditController page;
        page.initialize("http://old", "", false);
        QString scanned;
        page.setScanner([&]() -> QCoro::Task<QString> { co_return scanned; });
        runTask(page.scanTask());
        QCOMPARE(page.url(), "http://old");
        scanned = "https://new/sub";
        runTask(page.scanTask());
        QCOMPARE(page.url(), "https://new/sub");
    }

private:
    // Returns an empty array when the file cannot be opened, so a deleted copy would compare as
    // empty.
    static QByteArray readAll(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Pushes the editor page so failures can be seen leaving the depth at 1 and a successful post
    // can be seen popping it to 0.
    static void openPage() { Navigator::instance()->push(Navigator::page("ConfigEditPage")); }

    ScreenFixture f;
};

QTEST_MAIN(TestConfigEditPage)
#include "tst_config_edit_page.moc"
