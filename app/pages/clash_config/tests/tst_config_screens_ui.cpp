// The screens rendered offscreen: each page draws without QML warnings and shows its key
// texts (a PNG of each is written next to the binary), and a walk through them with taps:
// add a subscription in the editor, open a group from the detail, choose a node, and the
// home panel's node name follows.

#include "pages/clash_config/clash_config_widget_controller.h"
#include "pages/clash_config/config_edit_controller.h"
#include "pages/clash_config/tests/screen_fixture.h"
#include "pages/home/home_control_widget.h"
#include "pages/proxy/proxy_list_controller.h"
#include "pages/tests/quick_item_search.h"
#include "shell/frame/page_callback.h"
#include "shell/frame/units.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

namespace {
// Returns the item findItem finds with this objectName. Items that are not visible never match.
QQuickItem *byName(QQuickItem *root, const QString &objectName) {
    return findItem(root, [&](QQuickItem *item) {
        return item->objectName() == objectName && item->isVisible();
    });
}


// Clicks the centre of the item. A null item fails the check first.
void tap(QQuickWindow *window, QQuickItem *item) {
    QVERIFY(item);
    // The centre is computed in item coordinates and mapped to the scene, because mouseClick takes
    // window coordinates.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}
} // namespace

// Offscreen QML test of the config screens. Each case loads a fresh harness window through
// openWindow() and collects QML warnings, and cleanup() pops navigation and destroys the engine.
class TestConfigScreensUi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        f.setUp();
        // The width given to Units is fixed at 390 once, so every page and screenshot is laid out
        // for the same width.
        Units::instance()->setWindowWidth(390);
    }
    void init() {
        f.reset();
        // Warnings are cleared per case, so each case fails only on warnings raised during its own
        // run.
        m_warnings.clear();
    }
    // cleanup() runs after every test function, including failed ones, so the next case never
    // inherits a window or a pushed page.
    void cleanup() { closeWindow(); }

    void pagesRender_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("texts");
        const S &s = S::current();
        // An empty page name means nothing is pushed and the harness root is what gets checked;
        // its screenshot is saved under the name ClashConfigWidget. "Expires soon" comes from the
        // subscription-extension appended below.
        QTest::newRow("detail") << ""
                                << QStringList{
                                       "Sample",       s.configExchange(),     s.refresh(),
                                       "Expires soon", s.proxyGroupTitle(),    "Proxy",
                                       "url-test",     s.proxyProviderTitle(), s.proxyRuleTitle(),
                                       "no-resolve"};
        QTest::newRow("list") << "ClashConfigListPage"
                              << QStringList{s.configExchange(), "Sample", s.nodeAdd(),
                                             s.refresh(),        s.edit(), s.deleteText()};
        QTest::newRow("editor") << "ConfigEditPage"
                                << QStringList{s.edit(), s.import(),          s.configName(),
                                               "URL",    s.clashCompatible(), s.post()};
        QTest::newRow("node page")
            << "ProxyListPage" << QStringList{s.proxySelecter(), "Auto", "🇭🇰 HK 01", "JP 01"};
    }
    void pagesRender() {
        QFETCH(QString, page);
        QFETCH(QStringList, texts);
        // The appended subscription-extension block is what puts the "Expires soon" description on
        // the detail screen.
        auto config = f.run(f.serve("/a", QByteArray(kSampleDocument)
                                              .append("subscription-extension:\n"
                                                      "  - {description: Expires soon}\n")));
        f.delays = {{"🇭🇰 HK 01", 160}, {"JP 01", 900}};
        QQuickWindow *window = openWindow();
        // The list page is pushed bare. The editor gets the same initial properties edit() would
        // give it. The node page gets a controller for the "Proxy" group.
        if (page == u"ClashConfigListPage") {
            Navigator::instance()->push(Navigator::page(page));
        } else if (page == u"ConfigEditPage") {
            Navigator::instance()->push(Navigator::page(page), {{"initialUrl", config->sourcePath},
                                                                {"initialName", "Sample"},
                                                                {"initialClashCompatible", true}});
        } else if (page == u"ProxyListPage") {
            auto *controller = new ProxyListController(config->proxyGroupMap.value("Proxy"), {});
            Navigator::instance()->push(Navigator::page(page),
                                        {{"controller", QVariant::fromValue(controller)}});
            controller->loadProxies();
            // Waiting for a delay text before the text checks means the screenshot is taken after
            // the node list has loaded.
            QVERIFY(waitUntil([&] { return textItem(window->contentItem(), "80 ms"); }));
        }
        // Each text gets up to 5000 ms to appear, and the failure message names the missing text.
        for (const QString &text : texts)
            QVERIFY2(waitUntil([&] { return textItem(window->contentItem(), text); }, 5000),
                     qPrintable(text));
        // A short pause lets pending rendering reach the window before it is grabbed.
        QTest::qWait(100);
        const QString shot = QCoreApplication::applicationDirPath() + "/screen-" +
                             (page.isEmpty() ? QStringLiteral("ClashConfigWidget") : page) + ".png";
        QVERIFY(window->grabWindow().save(shot));
        // Checked last, so a warning raised at any point in the case, including while drawing,
        // fails it.
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join('\n')));
    }

    // The test builds its expected values from numbers: 5 GiB up plus 7.3 GiB down against a 100
    // GiB total gives "12.3 GB / 100 GB" and a bar filled to about 12.3 percent. An expiry one
    // hour in the past shows the expired text in red.
    void listCardShowsSubscriptionUsage() {
        auto config = f.run(f.serve("/a"));
        const quint64 gib = quint64(1) << 30;
        config->subscription.upload = 5 * gib;
        // The product is converted to quint64, so the fraction of a byte is dropped.
        config->subscription.download = quint64(7.3 * gib);
        config->subscription.total = 100 * gib;
        config->subscription.expire = QDateTime::currentSecsSinceEpoch() - 3600;
        config->subscription.lastUpdate = QDateTime(QDate(2026, 1, 17), QTime(8, 30));
        QQuickWindow *window = openWindow();
        Navigator::instance()->push(Navigator::page("ClashConfigListPage"));
        const S &s = S::current();
        // The last-update line is the label followed by month-day and hour:minute from lastUpdate.
        for (const QString &text : {QStringLiteral("12.3 GB / 100 GB"), s.subscriptionExpired(),
                                    s.subscriptionLastUpdate() + QStringLiteral(" 01-17 08:30")})
            QVERIFY2(waitUntil([&] { return textItem(window->contentItem(), text); }, 5000),
                     qPrintable(text));
        QCOMPARE(byName(window->contentItem(), "expiryText")->property("color").value<QColor>(),
                 QColor("#E54144"));
        QQuickItem *bar = byName(window->contentItem(), "usageBar");
        QVERIFY(bar);
        QVERIFY(!bar->childItems().isEmpty());
        // The bar's first child is the filled part. Its width over the bar's width, times 100, is
        // about 12.3, which qRound turns into 12.
        QCOMPARE(qRound(100 * bar->childItems().first()->width() / bar->width()), 12);
        QTest::qWait(100);
        QVERIFY(window->grabWindow().save(QCoreApplication::applicationDirPath() +
                                          "/screen-ClashConfigListPage-usage.png"));
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join('\n')));
    }

    void realSubscriptionsRender_data() {
        QTest::addColumn<QString>("path");
        // One row for each .yaml file in the directory named by the environment variable, in name
        // order.
        const QDir fixtures(qEnvironmentVariable("ORVANTA_FIXTURES"));
        for (const QString &name : fixtures.entryList({"*.yaml"}, QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(name)) << fixtures.filePath(name);
    }
    void realSubscriptionsRender() {
        QFETCH(QString, path);
        auto config = ClashConfig::create("file://" + path, {}, QFileInfo(path).baseName());
        // loadConfig returns an error message or nullopt. A document the reader rejects skips that
        // row instead of failing it.
        if (auto error = runTask(config->loadConfig()))
            QSKIP(qPrintable("the reader does not take this document: " + *error));
        // Running the configuration is what makes the detail screen show it; its name appearing
        // marks the screen as ready.
        runTask(f.engine->switchConfig(config));
        QQuickWindow *window = openWindow();
        QVERIFY(waitUntil([&] { return textItem(window->contentItem(), config->name); }));
        const QString shot =
            QCoreApplication::applicationDirPath() + "/fixture-" + QFileInfo(path).baseName();
        QTest::qWait(100);
        QVERIFY(window->grabWindow().save(shot + "-detail.png"));
        // The node page is captured only for documents with at least one group, using the first
        // group.
        if (!config->proxyGroups.isEmpty()) {
            auto *controller = new ProxyListController(config->proxyGroups.first(), {});
            Navigator::instance()->push(Navigator::page("ProxyListPage"),
                                        {{"controller", QVariant::fromValue(controller)}});
            controller->loadProxies();
            QVERIFY(waitUntil([&] { return controller->isLoaded(); }));
            QTest::qWait(100);
            QVERIFY(window->grabWindow().save(shot + "-nodes.png"));
        }
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join('\n')));
    }

    // One walk through the screens: post a new entry from the editor, run it, open its "Proxy"
    // group from the detail screen, and tap a node. The home panel must then show that node.
    void walkFromAddToNodeChoice() {
        QQuickWindow *window = openWindow();
        HomeControlWidget panel(f.engine.get());
        panel.start();

        // Add: the home page opens the editor and, once posted, loads and runs the entry.
        const QString url = f.serve("/walk");
        QStringList posted;
        // The push has the same properties the home page's add flow passes, with onPosted
        // collecting the posted URL.
        Navigator::instance()->push(
            Navigator::page("ConfigEditPage"),
            {{"initialUrl", QString()},
             {"initialName", QString()},
             {"initialClashCompatible", false},
             {"onPosted", PageCallback::wrap([&](const QVariant &v) { posted << v.toString(); })}});
        QQuickItem *editor = nullptr;
        // The assignment inside the predicate keeps the found editor; the pointer's truth ends the
        // wait.
        QVERIFY(
            waitUntil([&] { return editor = byName(window->contentItem(), "configEditPage"); }));
        auto *edit = editor->property("controller").value<ConfigEditController *>();
        QVERIFY(edit);
        // Setting the fields' text directly and then reading edit->url() confirms that the fields
        // feed the controller before Post is tapped.
        byName(editor, "nameField")->setProperty("text", "Walk");
        byName(editor, "urlField")->setProperty("text", url);
        QCOMPARE(edit->url(), url);
        tap(window, byName(editor, "postButton"));
        QVERIFY(waitUntil([&] { return !posted.isEmpty(); }));
        QCOMPARE(posted, QStringList{url});
        // Posting closes the editor, and storage then names the new entry as current under the
        // typed name.
        QCOMPARE(Navigator::instance()->depth(), 0);
        auto stored = runTask(ProxyStorage::getInstance()->getCurrentClashConfig());
        QCOMPARE(stored->name, "Walk");
        QCOMPARE(runTask(stored->loadConfig()), std::nullopt);
        // The test runs the stored entry itself, which is what makes the detail screen list its
        // groups.
        runTask(f.engine->switchConfig(stored));

        // Detail: the group rows of the running configuration; "Proxy" opens the node page.
        QQuickItem *proxyRow = nullptr;
        QVERIFY(waitUntil([&] { return proxyRow = textItem(window->contentItem(), "Proxy"); }));
        tap(window, proxyRow);
        QVERIFY(waitUntil([&] { return byName(window->contentItem(), "proxyListPage"); }));
        QCOMPARE(Navigator::instance()->currentPage(), Navigator::page("ProxyListPage"));

        // Choose a node: the page closes and the home panel shows it.
        QQuickItem *nodePage = byName(window->contentItem(), "proxyListPage");
        QQuickItem *node = nullptr;
        QVERIFY(waitUntil([&] { return node = textItem(nodePage, "JP 01"); }));
        tap(window, node);
        // Choosing a node closes the page. The panel's name and the engine's current node must
        // both become "JP 01".
        QVERIFY(waitUntil([&] { return Navigator::instance()->depth() == 0; }));
        QVERIFY(waitUntil([&] { return panel.nodeName() == u"JP 01"; }));
        QCOMPARE(runTask(f.engine->currentNodeName()), "JP 01");
        panel.stop();
    }

    void switchConfigTextAsksForTheList() {
        f.run(f.serve("/a"));
        QQuickWindow *window = openWindow();
        QQuickItem *button = nullptr;
        QVERIFY(waitUntil(
            [&] { return button = byName(window->contentItem(), "switchConfigButton"); }));
        tap(window, button);
        // One tap on the button must raise the harness root's switchConfigRequests counter to
        // exactly 1.
        QCOMPARE(m_engine->rootObjects().first()->property("switchConfigRequests").toInt(), 1);
    }

private:
    QQuickWindow *openWindow() {
        // Each call replaces the engine, which destroys any earlier one and its window.
        m_engine = std::make_unique<QQmlApplicationEngine>();
        connect(m_engine.get(), &QQmlEngine::warnings, this, [this](const QList<QQmlError> &list) {
            for (const QQmlError &error : list)
                m_warnings << error.toString();
        });
        // Loaded as if it sat in the module's folder, as the app's own root view does.
        QFile harness(qEnvironmentVariable("ORVANTA_TEST_DATA") + "/data/ScreensHarness.qml");
        // qFatal stops the whole test run, because without the harness none of the cases can
        // proceed.
        if (!harness.open(QIODevice::ReadOnly))
            qFatal("no harness");
        m_engine->loadData(harness.readAll(),
                           QUrl(QStringLiteral("qrc:/Orvanta/ScreensHarness.qml")));
        // The harness's first root object must be the window. If it is not, the collected warnings
        // are printed to explain why.
        auto *window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().value(0));
        if (!window)
            qFatal("the harness window did not load: %s", qPrintable(m_warnings.join('\n')));
        if (!QTest::qWaitForWindowExposed(window))
            qWarning("the harness window was not exposed in time");
        return window;
    }
    void closeWindow() {
        // Navigation is popped back to home before the engine is destroyed, so the next case
        // starts with an empty stack.
        Navigator::instance()->popToHome();
        m_engine.reset();
    }

    ScreenFixture f;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QStringList m_warnings;
};

QTEST_MAIN(TestConfigScreensUi)
#include "tst_config_screens_ui.moc"
