// The node page rendered offscreen with its tools: search, sort and "test all" drawn, a round
// of tests filling every row, and the latency sort with the current node still marked. The
// PNG is written next to the binary.

#include "pages/clash_config/tests/screen_fixture.h"
#include "pages/proxy/proxy_list_controller.h"
#include "pages/tests/quick_item_search.h"
#include "platform/preferences_store.h"
#include "shell/frame/units.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

class TestProxyPageRender : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        f.setUp();
        // The window width matches the 390-pixel view below.
        Units::instance()->setWindowWidth(390);
    }

    void pageWithToolsRenders() {
        auto config = f.run(f.serve("/a"));
        // The configuration is already loaded. The test expects 900 and 160 to read as "450 ms"
        // and "80 ms", putting JP 01 first after the latency sort.
        f.delays = {{"🇭🇰 HK 01", 900}, {"JP 01", 160}};
        QTemporaryDir dir;
        PreferencesStore preferences(dir.filePath("preferences.json"));
        ProxyListController controller(config->proxyGroupMap.value("Proxy"), {});
        controller.setPreferences(&preferences);

        QQuickView view;
        QStringList warnings;
        // Every QML warning is collected, both to explain a failed load and to fail the test at
        // its end.
        connect(view.engine(), &QQmlEngine::warnings, this, [&](const QList<QQmlError> &list) {
            for (const QQmlError &error : list)
                warnings << error.toString();
        });
        // The controller is set before setSource, so the root item has it when created.
        view.setInitialProperties({{"controller", QVariant::fromValue(&controller)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(390, 600);
        view.setSource(QUrl("qrc:/Orvanta/ProxyListPage.qml"));
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(warnings.join('\n')));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Nodes load after the window is exposed, so the rows fill in on a page already showing.
        runTask(controller.loadProxiesTask());

        const S &s = S::current();
        // The labels of the three sort options, "test all" and the title must all be drawn.
        for (const QString &text : {s.nodeSortListed(), s.nodeSortName(), s.nodeSortLatency(),
                                    s.nodeTestAll(), s.proxySelecter()})
            QVERIFY2(waitUntil([&] { return textItem(view.contentItem(), text); }),
                     qPrintable(text));
        controller.testAll();
        QVERIFY(waitUntil([&] { return !controller.isTestingAll(); }));
        // The latency sort is applied after the round, when every result is in.
        controller.setSort(NodeOrder::Sort::Latency);
        QVERIFY(waitUntil([&] { return textItem(view.contentItem(), "80 ms"); }));
        QVERIFY(waitUntil([&] { return textItem(view.contentItem(), "450 ms"); }));
        QCOMPARE(controller.nodes()->index(0).data(ProxyNodeModel::NameRole).toString(), "JP 01");
        // A short pause gives the last frame time to draw before the grab.
        QTest::qWait(100);
        QVERIFY(view.grabWindow().save(QCoreApplication::applicationDirPath() +
                                       "/screen-ProxyListPage-tools.png"));
        // Warnings raised during the run fail the test here, after the PNG is saved.
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

private:
    ScreenFixture f;
};

QTEST_MAIN(TestProxyPageRender)
#include "tst_proxy_page_render.moc"
