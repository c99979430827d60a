// The configuration detail: header facts, which sections appear, the "GLOBAL" group added in
// global mode (and taken away again in Rule mode), collapsing a section, and rows opening the
// node page.

#include "pages/clash_config/clash_config_widget_controller.h"
#include "pages/clash_config/tests/screen_fixture.h"
#include "pages/proxy/proxy_list_controller.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// Flattens the detail model into one string per row. A header gives its title, and a group gives
// "name/type". A rule gives "TYPE payload[ no-resolve] policy", so a MATCH rule with an empty
// payload becomes "MATCH  Proxy" with two spaces. Any other kind gives "kind:name", for example
// "groupsEnd:" for the groupsEnd marker.
QStringList rowSummary(ConfigDetailModel &model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        const QString kind = index.data(ConfigDetailModel::KindRole).toString();
        if (kind == u"header")
            rows << index.data(ConfigDetailModel::TitleRole).toString();
        else if (kind == u"group")
            rows << index.data(ConfigDetailModel::NameRole).toString() + u'/' +
                        index.data(ConfigDetailModel::TypeTagRole).toString();
        else if (kind == u"rule")
            rows << index.data(ConfigDetailModel::TypeTagRole).toString() + u' ' +
                        index.data(ConfigDetailModel::PayloadRole).toString() +
                        (index.data(ConfigDetailModel::NoResolveRole).toBool() ? " no-resolve"
                                                                               : "") +
                        u' ' + index.data(ConfigDetailModel::PolicyRole).toString();
        else
            rows << kind + u':' + index.data(ConfigDetailModel::NameRole).toString();
    }
    return rows;
}

// This document's first group is already named GLOBAL. Global mode must neither add a second
// GLOBAL group nor remove this one.
const QByteArray kWithGlobalFirst = "proxies:\n"
                                    "  - {name: A, type: socks5, server: 127.0.0.1, port: 1080}\n"
                                    "proxy-groups:\n"
                                    "  - {name: GLOBAL, type: select, proxies: [A]}\n"
                                    "  - {name: Proxy, type: select, proxies: [A]}\n"
                                    "rules:\n  - MATCH,Proxy\n";
} // namespace

// Uses ScreenFixture: setUp runs once, and reset runs before each test. Every test therefore
// starts with an empty store, mode Rule, no running configuration, no pages open and no toast
// shown.
class TestClashConfigWidget : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { f.setUp(); }
    void init() { f.reset(); }

    // With nothing running, the controller reports no configuration and its sections model has no
    // rows.
    void emptyWithoutARunningConfig() {
        ClashConfigWidgetController widget;
        QVERIFY(!widget.hasConfig());
        QCOMPARE(widget.sections()->rowCount(), 0);
    }

    // The appended subscription-extension only makes the document longer; the expected rows do not
    // include it. In the expected rows, groups keep their document order, and the groups section
    // closes with the groupsEnd row. A rule's no-resolve flag is shown before its policy, although
    // the document writes it after.
    void showsTheRunningConfig() {
        f.run(f.serve("/a", QByteArray(kSampleDocument)
                                .append("subscription-extension:\n"
                                        "  - {description: \"Expires 2027-01-01\", link: x}\n")),
              "Sample");
        ClashConfigWidgetController widget;
        // The controller fills itself asynchronously from the running engine, so the test waits
        // for hasConfig instead of reading at once.
        QVERIFY(waitUntil([&] { return widget.hasConfig(); }));
        QCOMPARE(widget.name(), "Sample");
        QVERIFY(widget.refreshable());
        const S &s = S::current();
        QCOMPARE(
            rowSummary(*widget.sections()),
            (QStringList{s.proxyGroupTitle(), "Proxy/select", "Auto/url-test",
                         "FromProvider/select", "groupsEnd:", s.proxyProviderTitle(),
                         "provider:extra", s.proxyRuleTitle(), "DOMAIN-SUFFIX example.com Proxy",
                         "IP-CIDR 10.0.0.0/8 no-resolve DIRECT", "MATCH  Proxy"}));
    }

    void emptySectionsAreLeftOut() {
        QTemporaryDir dir;
        QFile file(dir.filePath("local.yaml"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("proxies:\n  - {name: A, type: socks5, server: 127.0.0.1, port: 1080}\n"
                   "rules:\n  - MATCH,DIRECT\n");
        file.close();
        f.run("file://" + file.fileName(), "Local");
        ClashConfigWidgetController widget;
        QVERIFY(waitUntil([&] { return widget.hasConfig(); }));
        QVERIFY(!widget.refreshable());
        QCOMPARE(widget.notice(), QString());
        QCOMPARE(rowSummary(*widget.sections()),
                 (QStringList{S::current().proxyRuleTitle(), "MATCH  DIRECT"}));
    }

    // Global mode puts a GLOBAL group first and grows proxyGroups from 3 to 4 exactly once, even
    // though the store's notification and the explicit loadGroups start overlapping loads. Rule
    // mode takes the group and its row away again.
    void globalModeAddsGlobalOnce() {
        auto config = f.run(f.serve("/a"));
        ClashConfigWidgetController widget;
        QVERIFY(waitUntil([&] { return widget.hasConfig(); }));
        QCOMPARE(widget.groups().first()->name(), "Proxy");

        // Saving the mode notifies the store's listeners; several loads overlap here.
        runTask(ProxyStorage::getInstance()->saveMode("Global"));
        runTask(widget.loadGroups());
        QVERIFY(waitUntil([&] { return widget.groups().first()->name() == u"GLOBAL"; }));
        // Gives the remaining overlapping loads time to finish before the count, so that a second
        // GLOBAL group added late would still be caught.
        QTest::qWait(50);
        QCOMPARE(config->proxyGroups.size(), 4);
        // mid(1, 2) skips the groups header and checks the first two group rows.
        QCOMPARE(rowSummary(*widget.sections()).mid(1, 2),
                 (QStringList{"GLOBAL/select", "Proxy/select"}));

        // Back to Rule: the added group goes again, rows included.
        runTask(ProxyStorage::getInstance()->saveMode("Rule"));
        runTask(widget.loadGroups());
        QCOMPARE(widget.groups().first()->name(), "Proxy");
        QCOMPARE(config->proxyGroups.size(), 3);
        QCOMPARE(rowSummary(*widget.sections()).value(1), "Proxy/select");
    }

    // A refresh in place (the same record, a new text) resets the rows, so the list shows no
    // old group and a tap opens the group it shows.
    void refreshInPlaceResetsTheRows() {
        // parseDocument replaces the groups on the same config object. The test then drops GLOBAL
        // and renames the other group to "Fresh". Switching to that same pointer must still reset
        // the model.
        auto config = f.run(f.serve("/a"));
        ClashConfigWidgetController widget;
        QVERIFY(waitUntil([&] { return widget.hasConfig(); }));
        QVERIFY(rowSummary(*widget.sections()).contains("Proxy/select"));
        // Lets the first load settle before the spy starts counting, so only resets caused by the
        // switch below are counted.
        QTest::qWait(50);
        QSignalSpy reset(widget.sections(), &QAbstractItemModel::modelReset);
        config->parseDocument(std::string_view(kWithGlobalFirst.constData(),
                                               size_t(kWithGlobalFirst.size())));
        config->proxyGroups.removeFirst(); // "Proxy" only, now with one member
        config->proxyGroups.first()->_name = QStringLiteral("Fresh");
        runTask(f.engine->switchConfig(config));
        QVERIFY(waitUntil([&] { return reset.count() > 0; }));
        QVERIFY(rowSummary(*widget.sections()).contains("Fresh/select"));
        QVERIFY(!rowSummary(*widget.sections()).contains("Proxy/select"));
    }

    // Here the configuration's own GLOBAL group stands in for the added one. proxyGroups stays at
    // 2 in both modes, and GLOBAL stays first after returning to Rule.
    void ownGlobalGroupIsNotDoubledNorRemoved() {
        auto config = f.run(f.serve("/g", kWithGlobalFirst));
        runTask(ProxyStorage::getInstance()->saveMode("Global"));
        ClashConfigWidgetController widget;
        runTask(widget.loadGroups());
        QCOMPARE(config->proxyGroups.size(), 2);
        runTask(ProxyStorage::getInstance()->saveMode("Rule"));
        runTask(widget.loadGroups());
        QCOMPARE(config->proxyGroups.size(), 2);
        QCOMPARE(config->proxyGroups.first()->name(), "GLOBAL");
    }

    // A single controller follows the engine to the next configuration. G has two groups, and the
    // mode is Rule, so no GLOBAL group is added.
    void switchingConfigReloads() {
        f.run(f.serve("/a"), "A");
        ClashConfigWidgetController widget;
        QVERIFY(waitUntil([&] { return widget.name() == u"A"; }));
        f.run(f.serve("/g", kWithGlobalFirst), "G");
        QVERIFY(waitUntil([&] { return widget.name() == u"G"; }));
        QCOMPARE(widget.groups().size(), 2);
    }

    // The sample has three rules, so the rules header sits four rows from the end. Activating the
    // header hides its three rows, and a reload keeps the section closed. A second activation
    // shows the three rows again. Activating a rule row pushes no page.
    void collapsingHidesRowsUntilRebuilt() {
        f.run(f.serve("/a"));
        ClashConfigWidgetController widget;
        QVERIFY(waitUntil([&] { return widget.hasConfig(); }));
        ConfigDetailModel &model = *widget.sections();
        const int rulesHeader = model.rowCount() - 4;
        QCOMPARE(model.index(rulesHeader).data(ConfigDetailModel::TitleRole).toString(),
                 S::current().proxyRuleTitle());
        widget.activate(rulesHeader);
        QCOMPARE(model.rowCount(), rulesHeader + 1);
        QVERIFY(!model.index(rulesHeader).data(ConfigDetailModel::ExpandedRole).toBool());
        // Reloads keep the section closed.
        runTask(widget.loadGroups());
        QCOMPARE(model.rowCount(), rulesHeader + 1);
        widget.activate(rulesHeader);
        QCOMPARE(model.rowCount(), rulesHeader + 4);
        // Rule rows do nothing.
        widget.activate(rulesHeader + 1);
        QCOMPARE(Navigator::instance()->depth(), 0);
    }

    // Row 1 is Proxy, row 2 is Auto and row 6 is the provider "extra" (rows 3 to 5 are
    // FromProvider, groupsEnd and the providers header). Proxy lists five entries, one of them
    // repeated and one naming no node, and its page shows 4. Auto lists two nodes. The provider
    // document serves P1 and P2.
    void rowsOpenTheNodePage_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("nodes");
        QTest::newRow("select group") << 1 << S::current().proxySelecter() << 4;
        QTest::newRow("url-test group") << 2 << S::current().nodeListInfo() << 2;
        QTest::newRow("provider") << 6 << S::current().nodeListInfo() << 2;
    }
    void rowsOpenTheNodePage() {
        QFETCH(int, row);
        QFETCH(QString, title);
        QFETCH(int, nodes);
        f.run(f.serve("/a"));
        ClashConfigWidgetController widget;
        QVERIFY(waitUntil([&] { return widget.hasConfig(); }));
        widget.activate(row);
        // The pushed page carries its controller in the "controller" property. Its title is
        // proxySelecter for a select group and nodeListInfo for the other rows.
        QCOMPARE(Navigator::instance()->currentPage(), Navigator::page("ProxyListPage"));
        auto *page = qobject_cast<ProxyListController *>(
            Navigator::instance()->currentProperties().value("controller").value<QObject *>());
        QVERIFY(page);
        QCOMPARE(page->title(), title);
        QVERIFY(waitUntil([&] { return page->isLoaded(); }));
        QCOMPARE(page->nodes()->rowCount(), nodes);
    }

private:
    ScreenFixture f;
};

// Uses the full application main.
QTEST_MAIN(TestClashConfigWidget)
#include "tst_clash_config_widget.moc"
