// The node page: latency text and colour, what each kind of page lists and marks, choosing
// only in select groups, and a row view testing its node once.

#include "pages/clash_config/tests/screen_fixture.h"
#include "pages/proxy/latency_text.h"
#include "pages/proxy/node_latency_batch.h"
#include "pages/proxy/proxy_item_latency.h"
#include "pages/proxy/proxy_list_controller.h"

#include "platform/preferences_store.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Lets QTest data columns hold std::optional<double>, which latencyText_data's value column needs.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {
/// A row of a sort or search table: a node with only a name.
struct NamedNode : ClashNode {
    explicit NamedNode(QString name) : m_name(std::move(name)) {}
    QString name() const override { return m_name; }
    QString m_name;
};

// The order of names becomes the listed order, which sort ties fall back on.
QList<ProxyNodeModel::NodePtr> namedNodes(const QStringList &names) {
    QList<ProxyNodeModel::NodePtr> nodes;
    for (const QString &name : names)
        nodes.append(std::make_shared<NamedNode>(name));
    return nodes;
}

/// A delay service stand-in that answers after a short wait and counts the tests in flight.
struct CountingTester {
    // Tests started but not yet answered.
    int running = 0;
    // The largest value running has reached.
    int peak = 0;
    // Tests that have finished and returned a result.
    int answered = 0;
    LatencyTestMixin::Tester tester() {
        // running rises before the wait and falls after it, so overlapping calls show up in peak.
        // The wait of 5 + size % 7 ms staggers the answers. The delay is 100 + 2 * (size % 10):
        // "node 7" has six characters, so 100 + 12 = 112.
        return [this](QString name) -> QCoro::Task<QMap<QString, DelayModel>> {
            ++running;
            peak = std::max(peak, running);
            co_await QCoro::sleepFor(std::chrono::milliseconds(5 + name.size() % 7));
            --running;
            ++answered;
            DelayModel model;
            model.status = QStringLiteral("ok");
            model.delay = 100 + 2 * (name.size() % 10);
            // The answer is keyed by the tested name, with status ok.
            co_return QMap<QString, DelayModel>{{name, model}};
        };
    }
};
// Reads NameRole row by row through model indexes, the way a view would.
QStringList names(ProxyNodeModel &model) {
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.index(row).data(ProxyNodeModel::NameRole).toString();
    return result;
}
// Joins every marked row's name with commas. It gives an empty string when nothing is marked, and
// a name shown twice appears twice, as "JP 01,JP 01".
QString selected(ProxyNodeModel &model) {
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.index(row).data(ProxyNodeModel::SelectedRole).toBool())
            rows << model.index(row).data(ProxyNodeModel::NameRole).toString();
    return rows.join(u',');
}
} // namespace

class TestProxyListPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { f.setUp(); }
    // Runs before each test function, so one test's documents and handlers do not carry over.
    void init() { f.reset(); }

    void latencyText_data() {
        QTest::addColumn<std::optional<double>>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("color");
        using L = std::optional<double>;
        // Both an untested node and a zero latency draw empty text with colour 0, which is
        // transparent.
        QTest::newRow("not reported") << L() << "" << 0u;
        QTest::newRow("zero") << L(0) << "" << 0u;
        QTest::newRow("fast") << L(120) << "120 ms" << uint(LatencyText::kGreen);
        QTest::newRow("one decimal") << L(85.5) << "85.5 ms" << uint(LatencyText::kGreen);
        QTest::newRow("two decimals") << L(85.25) << "85.25 ms" << uint(LatencyText::kGreen);
        // Text is rounded to at most two decimals: 0.456 becomes 0.46.
        QTest::newRow("rounded to two") << L(0.456) << "0.46 ms" << uint(LatencyText::kGreen);
        // 300 is the last green value; 300.01 already turns orange.
        QTest::newRow("300 green") << L(300) << "300 ms" << uint(LatencyText::kGreen);
        QTest::newRow("300.01 orange") << L(300.01) << "300.01 ms" << uint(LatencyText::kOrange);
        // 1000 is the last orange value; 1001 is red.
        QTest::newRow("1000 orange") << L(1000) << "1000 ms" << uint(LatencyText::kOrange);
        QTest::newRow("slow red") << L(1001) << "1001 ms" << uint(LatencyText::kRed);
        // 1659.5 is the highest value still drawn as a number; from 1660 up, like a negative
        // value, it reads "failed".
        QTest::newRow("1659.5 red") << L(1659.5) << "1659.5 ms" << uint(LatencyText::kRed);
        QTest::newRow("1660 failed") << L(1660) << "failed" << uint(LatencyText::kRed);
        QTest::newRow("gave up") << L(65535) << "failed" << uint(LatencyText::kRed);
        QTest::newRow("negative") << L(-1) << "failed" << uint(LatencyText::kRed);
    }
    void latencyText() {
        QFETCH(std::optional<double>, value);
        QFETCH(QString, text);
        QFETCH(uint, color);
        // Called with the value only, with no status, so the table checks the number bands alone.
        QCOMPARE(LatencyText::text(value), text);
        QCOMPARE(LatencyText::color(value).rgba(), QRgb(color));
    }

    void pagesListAndMark_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("marked");
        QTest::addColumn<bool>("chooser");
        // A select group: the duplicate JP 01 stays as two rows, an unknown member is dropped, and
        // with nothing stored the first row, Auto, is marked.
        QTest::newRow("select group, members twice and unknown skipped")
            << "Proxy"
            << "" << QStringList{"Auto", "🇭🇰 HK 01", "JP 01", "JP 01"} << "Auto" << true;
        QTest::newRow("select group, stored selection")
            << "Proxy"
            << "🇭🇰 HK 01" << QStringList{"Auto", "🇭🇰 HK 01", "JP 01", "JP 01"} << "🇭🇰 HK 01"
            << true;
        // A url-test group is not a chooser, yet still marks a node (JP 01).
        QTest::newRow("url-test group") << "Auto"
                                        << "" << QStringList{"JP 01", "US 01"} << "JP 01" << false;
        QTest::newRow("provider-only group") << "FromProvider"
                                             << "" << QStringList{"P1", "P2"} << "P1" << true;
        // The GLOBAL page lists the groups first, then the proxies.
        QTest::newRow("GLOBAL: groups, then proxies")
            << "GLOBAL"
            << "" << QStringList{"Proxy", "Auto", "FromProvider", "🇭🇰 HK 01", "JP 01", "US 01"}
            << "Proxy" << true;
    }
    void pagesListAndMark() {
        QFETCH(QString, group);
        QFETCH(QString, stored);
        QFETCH(QStringList, listed);
        QFETCH(QString, marked);
        QFETCH(bool, chooser);
        auto config = f.run(f.serve("/a"));
        // The selection is stored before the page loads, so loadProxiesTask reads it back.
        if (!stored.isEmpty())
            runTask(ProxyStorage::getInstance()->saveSelectedNodeName(config->sourcePath, stored,
                                                                      group));
        // GLOBAL is not in proxyGroupMap; it comes from ProxyGroup::global().
        const ProxyGroupPtr shown =
            group == u"GLOBAL" ? ProxyGroup::global() : config->proxyGroupMap.value(group);
        ProxyListController page(shown, nullptr);
        QCOMPARE(page.isChooser(), chooser);
        // The title depends on whether the page lets the user choose.
        QCOMPARE(page.title(),
                 chooser ? S::current().proxySelecter() : S::current().nodeListInfo());
        runTask(page.loadProxiesTask());
        QCOMPARE(names(*page.nodes()), listed);
        // Only the first marked name is compared, because a duplicated node marks each of its
        // rows.
        QCOMPARE(selected(*page.nodes()).section(u',', 0, 0), marked);
        // The arrow flag applies to the whole model, so row 0 stands for every row.
        QCOMPARE(page.nodes()->index(0).data(ProxyNodeModel::ShowArrowRole).toBool(), chooser);
    }

    // In global mode the detail adds GLOBAL to the groups; its own page does not offer it.
    void globalPageLeavesItselfOut() {
        auto config = f.run(f.serve("/a"));
        const ProxyGroupPtr global = ProxyGroup::global();
        // GLOBAL is put at the front of the groups, as in global mode, yet the expected list still
        // leaves it out.
        config->proxyGroups.insert(0, global);
        ProxyListController page(global, nullptr);
        runTask(page.loadProxiesTask());
        QCOMPARE(names(*page.nodes()),
                 (QStringList{"Proxy", "Auto", "FromProvider", "🇭🇰 HK 01", "JP 01", "US 01"}));
    }

    // Groups that take nodes from providers and from "include-all" show what the core puts
    // in them: listed members first, then the document's nodes, then the providers', each
    // kept by the group's filters and shown once.
    void groupsShowWhatTheCoreHolds_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("listed");
        // include-all with a case-insensitive filter: document nodes first, then provider nodes,
        // and the provider's JP 01 fails the filter.
        QTest::newRow("region group over everything")
            << "Hong Kong" << QStringList{"🇭🇰 HK 01", "香港 02", "P-HK", "I-HK"};
        // Hong Kong and JP 01 are listed and Missing is dropped; then extra adds P1 and P2, and
        // more adds P-HK but not its JP 01, which is already shown.
        QTest::newRow("listed members, then a provider")
            << "Mixed" << QStringList{"Hong Kong", "JP 01", "P1", "P2", "P-HK"};
        // The filter "2$" keeps only names ending in 2.
        QTest::newRow("provider through a filter") << "Filtered" << QStringList{"P2"};
        // Per the expected rows, the backtick splits the filter into P1$ and HK, and a name
        // matching either is kept.
        QTest::newRow("several expressions, any matches") << "Either" << QStringList{"P1", "P-HK"};
        // exclude-type drops socks5 nodes whatever their case (香港 02 is "Socks5"), leaving the
        // http node US 01.
        QTest::newRow("excluded types, controller and document names")
            << "NoSocks" << QStringList{"US 01"};
        // ^P1$ removes P1, and JP removes JP 01 and I-JP; the rest of the providers' nodes remain.
        QTest::newRow("every provider, one name excluded")
            << "AllProviders" << QStringList{"P2", "P-HK", "I-HK"};
        // JP 01 is listed first, and include-all-proxies does not add it a second time.
        QTest::newRow("listed node not shown twice")
            << "ListedAndAll" << QStringList{"JP 01", "🇭🇰 HK 01", "香港 02", "US 01"};
        // A filter that fails to compile leaves the group empty instead of unfiltered.
        QTest::newRow("filter that does not compile keeps nothing") << "Broken" << QStringList{};
        QTest::newRow("inline provider") << "Inline" << QStringList{"I-HK", "I-JP"};
    }
    void groupsShowWhatTheCoreHolds() {
        QFETCH(QString, group);
        QFETCH(QStringList, listed);
        // The second provider's document is registered before the configuration loads, so the
        // "more" provider can fetch it. Its JP 01 has the same name as a document node.
        f.documents.insert(QStringLiteral("/provider-hk"),
                           "proxies:\n"
                           "  - {name: P-HK, type: socks5, server: 127.0.0.1, port: 2003}\n"
                           "  - {name: JP 01, type: socks5, server: 127.0.0.1, port: 2004}\n");
        auto config = f.run(f.serve(
            "/groups",
            "proxies:\n"
            "  - {name: \"🇭🇰 HK 01\", type: socks5, server: 127.0.0.1, port: 1080}\n"
            "  - {name: 香港 02, type: Socks5, server: 127.0.0.1, port: 1083}\n"
            "  - {name: JP 01, type: socks5, server: 127.0.0.1, port: 1081}\n"
            "  - {name: US 01, type: http, server: 127.0.0.1, port: 1082}\n"
            "proxy-providers:\n"
            "  extra: {type: http, url: \"http://%ORIGIN%/provider\", path: ./providers/g1.yaml}\n"
            "  more: {type: http, url: \"http://%ORIGIN%/provider-hk\", path: "
            "./providers/g2.yaml}\n"
            "  written:\n"
            "    type: inline\n"
            "    payload:\n"
            "      - {name: I-HK, type: socks5, server: 127.0.0.1, port: 2005}\n"
            "      - {name: I-JP, type: socks5, server: 127.0.0.1, port: 2006}\n"
            "proxy-groups:\n"
            "  - {name: Hong Kong, type: select, include-all: true, filter: \"(?i)港|hk|🇭🇰\"}\n"
            "  - {name: Mixed, type: select, proxies: [Hong Kong, JP 01, Missing], use: [extra, "
            "more]}\n"
            "  - {name: Filtered, type: select, use: [extra], filter: \"2$\"}\n"
            "  - {name: Either, type: select, use: [extra, more], filter: \"P1$`HK\"}\n"
            "  - {name: NoSocks, type: select, include-all-proxies: true, use: [extra],\n"
            "     exclude-type: \"socks5 | Shadowsocks\"}\n"
            "  - {name: AllProviders, type: url-test, include-all-providers: true,\n"
            "     exclude-filter: \"^P1$|JP\"}\n"
            "  - {name: ListedAndAll, type: select, proxies: [JP 01], include-all-proxies: true}\n"
            "  - {name: Broken, type: select, use: [extra], filter: \"(unclosed\"}\n"
            "  - {name: Inline, type: select, use: [written]}\n"));
        ProxyListController page(config->proxyGroupMap.value(group), nullptr);
        runTask(page.loadProxiesTask());
        QCOMPARE(names(*page.nodes()), listed);
    }

    void providerPageMarksItsFirstNode() {
        auto config = f.run(f.serve("/a"));
        // A provider page has no group: it is not a chooser and marks its first node.
        ProxyListController page(nullptr, config->proxyProviders.value("extra"));
        QVERIFY(!page.isChooser());
        runTask(page.loadProxiesTask());
        QCOMPARE(names(*page.nodes()), (QStringList{"P1", "P2"}));
        QCOMPARE(selected(*page.nodes()), "P1");
    }

    void choosingInASelectGroup() {
        auto config = f.run(f.serve("/a"));
        // A page is pushed so that depth is 1; choosing a node is expected to pop it back to 0.
        Navigator::instance()->push(Navigator::page("ProxyListPage"));
        ProxyListController page(config->proxyGroupMap.value("Proxy"), nullptr);
        runTask(page.loadProxiesTask());
        // The spy is attached before the tap so the asynchronous switch is caught.
        QSignalSpy switched(f.engine.get(), &ClashEngine::switchServerStream);
        // Rows are Auto, 🇭🇰 HK 01, JP 01, JP 01, so row 2 is the first JP 01.
        runTask(page.onNodeTapped(page.nodes()->nodeAt(2)));
        QCOMPARE(page.selectedName(), "JP 01");
        QCOMPARE(
            runTask(ProxyStorage::getInstance()->getSelectedNodeName(config->sourcePath, "Proxy")),
            "JP 01");
        QCOMPARE(Navigator::instance()->depth(), 0);
        // The switch happens later, so the test waits for the signal before asking the engine for
        // its current node.
        QVERIFY(waitUntil([&] { return !switched.isEmpty(); }));
        QCOMPARE(runTask(f.engine->currentNodeName()), "JP 01");
    }

    void urlTestPageIgnoresTaps() {
        auto config = f.run(f.serve("/a"));
        Navigator::instance()->push(Navigator::page("ProxyListPage"));
        ProxyListController page(config->proxyGroupMap.value("Auto"), nullptr);
        runTask(page.loadProxiesTask());
        // Auto lists JP 01 then US 01, so row 1 taps US 01. The selection stays JP 01, nothing is
        // stored and the pushed page stays.
        runTask(page.onNodeTapped(page.nodes()->nodeAt(1)));
        QCOMPARE(page.selectedName(), "JP 01");
        QCOMPARE(
            runTask(ProxyStorage::getInstance()->getSelectedNodeName(config->sourcePath, "Auto")),
            QString());
        QCOMPARE(Navigator::instance()->depth(), 1);
    }

    void rowTestsItsNodeOnce() {
        // The fixture answers 301 for JP 01, and the row is expected to read "150 ms", in the
        // green band.
        f.delays.insert("JP 01", 301);
        auto *row = new ProxyItemLatency;
        row->setNodeName("JP 01");
        QCOMPARE(row->text(), QString());
        row->componentComplete();
        // A second componentComplete must not send a second request, as the request count checks.
        row->componentComplete();
        QVERIFY(waitUntil([&] { return !row->text().isEmpty(); }));
        QCOMPARE(row->text(), "150 ms");
        QCOMPARE(row->color().rgba(), QRgb(LatencyText::kGreen));
        QCOMPARE(f.delayService.requestsTo("/delay").size(), 1);
        delete row;

        // A row removed before its answer arrives is left alone.
        const auto answer = f.delayService.handler;
        f.delayService.handler = [](const RecordedRequest &) {
            FakeReply reply{200, R"({"data":{}})"};
            reply.delayMs = 100;
            return reply;
        };
        // The reply arrives after 100 ms, but the row is deleted at once; waiting 300 ms lets the
        // reply land with no row left to update.
        auto *gone = new ProxyItemLatency;
        gone->setNodeName("US 01");
        gone->componentComplete();
        delete gone;
        QTest::qWait(300);
        f.delayService.handler = answer;
    }

    // A node the core cannot dial says so instead of "failed"; a failed test stays "failed".
    void rowTellsUnsupportedNodesFromFailedOnes_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("color");
        // The delay is -1 in every row, so the status alone decides: "unsupported" reads grey,
        // while "error" and "timeout" read "failed" in red.
        QTest::newRow("cannot be dialled") << "unsupported"
                                           << "unsupported" << uint(LatencyText::kGrey);
        QTest::newRow("test failed") << "error"
                                     << "failed" << uint(LatencyText::kRed);
        QTest::newRow("timed out") << "timeout"
                                   << "failed" << uint(LatencyText::kRed);
    }
    void rowTellsUnsupportedNodesFromFailedOnes() {
        QFETCH(QString, status);
        QFETCH(QString, text);
        QFETCH(uint, color);
        const auto answer = f.delayService.handler;
        // The guard restores the handler even when a QVERIFY returns early.
        auto restore = qScopeGuard([&] { f.delayService.handler = answer; });
        f.delayService.handler = [status](const RecordedRequest &) {
            const QJsonObject entry{{"proxy", "SN"},
                                    {"status", status},
                                    {"delay", -1},
                                    {"error", "type 'snell' is not supported yet"}};
            return FakeReply{200, QJsonDocument(QJsonObject{{"data", QJsonObject{{"SN", entry}}}})
                                      .toJson(QJsonDocument::Compact)};
        };
        std::unique_ptr<ProxyItemLatency> row(new ProxyItemLatency);
        row->setNodeName("SN");
        row->componentComplete();
        QVERIFY(waitUntil([&] { return !row->text().isEmpty(); }));
        QCOMPARE(row->text(), text);
        QCOMPARE(row->color().rgba(), QRgb(color));
    }

    // Sorting: names without regard to case (emoji after letters), latency with measured
    // nodes first, then failed, then nodes the core cannot dial, then untested ones.
    void sortOrder_data() {
        QTest::addColumn<int>("sort");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("listed") << int(NodeOrder::Sort::Listed)
                                << QStringList{"b JP", "A hk", "🇺🇸 US", "SN", "a jp",
                                               "Zero", "neg",  "slow",  "x",  "X"};
        // Case is ignored, and emoji sort after letters. X comes before x even though x is listed
        // first.
        QTest::newRow("name") << int(NodeOrder::Sort::Name)
                              << QStringList{"A hk", "a jp", "b JP", "neg",  "slow",
                                             "SN",   "X",    "x",    "Zero", "🇺🇸 US"};
        // Measured nodes come first in ascending order: 80, 120, 120, 1659.5. Then the failed
        // nodes A hk (no answer) and neg, then the unsupported SN, then untested a jp, Zero (0
        // counts as untested) and X. Each group keeps the listed order.
        QTest::newRow("latency") << int(NodeOrder::Sort::Latency)
                                 << QStringList{"🇺🇸 US", "b JP", "x",    "slow", "A hk",
                                                "neg",   "SN",   "a jp", "Zero", "X"};
    }
    void sortOrder() {
        QFETCH(int, sort);
        QFETCH(QStringList, shown);
        ProxyNodeModel model;
        model.setNodes(
            namedNodes({"b JP", "A hk", "🇺🇸 US", "SN", "a jp", "Zero", "neg", "slow", "x", "X"}));
        // The selection is set before sorting to show that it follows the node to its new row.
        model.setSelectedName("a jp");
        using M = NodeOrder::Measured;
        model.setMeasured("b JP", M{120, "ok"});
        model.setMeasured("A hk", M{65535, std::nullopt}); // no answer
        model.setMeasured("🇺🇸 US", M{80, "ok"});
        model.setMeasured("SN", M{-1, "unsupported"});
        model.setMeasured("Zero", M{0, "ok"}); // draws nothing: as untested
        model.setMeasured("neg", M{-1, "error"});
        model.setMeasured("slow", M{1659.5, "ok"});
        model.setMeasured("x", M{120, "ok"}); // ties keep the listed order
        // The sort is applied once, after all results, because setMeasured does not reorder rows.
        model.setSort(NodeOrder::Sort(sort));
        QCOMPARE(names(model), shown);
        // The current node stays marked, wherever it went.
        QCOMPARE(selected(model), "a jp");
        const int usRow = int(shown.indexOf("🇺🇸 US"));
        // 80 reads "80 ms"; SN's status turns its -1 into "unsupported".
        QCOMPARE(model.index(usRow).data(ProxyNodeModel::LatencyTextRole).toString(), "80 ms");
        QCOMPARE(model.index(int(shown.indexOf("SN"))).data(ProxyNodeModel::LatencyTextRole),
                 "unsupported");
    }

    // The search keeps names holding the query without regard to case, and only whole
    // characters: half of a flag or an emoji without its modifier finds nothing.
    void searchFilters_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{"🇺🇸🇭🇰 Dual", "🇭🇰 HK 01", "JP 01", "jp-02 Tokyo", "👍🏽 Fast"};
        QTest::newRow("empty shows all") << "" << all;
        QTest::newRow("blank shows all") << "   " << all;
        QTest::newRow("any case") << "Jp" << QStringList{"JP 01", "jp-02 Tokyo"};
        QTest::newRow("trimmed") << " tokyo " << QStringList{"jp-02 Tokyo"};
        QTest::newRow("a whole flag") << "🇭🇰" << QStringList{"🇺🇸🇭🇰 Dual", "🇭🇰 HK 01"};
        // The last half of one flag joined to the first half of the next is not a whole character,
        // so it finds nothing.
        QTest::newRow("a flag across two flags") << "🇸🇭" << QStringList{};
        // left(1) takes a single UTF-16 unit, which is only part of the flag.
        QTest::newRow("half a flag") << QString("🇭🇰").left(1) << QStringList{};
        QTest::newRow("emoji without its tone") << "👍" << QStringList{};
        QTest::newRow("emoji with its tone") << "👍🏽" << QStringList{"👍🏽 Fast"};
        QTest::newRow("nothing matches") << "zz" << QStringList{};
    }
    void searchFilters() {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        ProxyNodeModel model;
        model.setNodes(
            namedNodes({"🇺🇸🇭🇰 Dual", "🇭🇰 HK 01", "JP 01", "jp-02 Tokyo", "👍🏽 Fast"}));
        model.setSelectedName("JP 01");
        model.setSearchText(query);
        QCOMPARE(names(model), shown);
        QCOMPARE(model.rowCount(), shown.size());
        // The selection stays marked only while its row is shown.
        QCOMPARE(selected(model), shown.contains("JP 01") ? "JP 01" : "");
        // Searching, then clearing it, gives the whole list back in its order.
        model.setSearchText({});
        QCOMPARE(model.rowCount(), 5);
    }

    // "Test all" never runs more than 16 tests at once, tests every name once and refuses a
    // second round while one runs.
    void testAllRunsAtMostSixteenAtOnce() {
        CountingTester counting;
        NodeLatencyBatch batch;
        QStringList all;
        // 50 distinct names; the repeated "node 3" makes 51 entries but only 50 tests.
        for (int i = 0; i < 50; ++i)
            all << QStringLiteral("node %1").arg(i);
        all << "node 3"; // listed twice, tested once
        QHash<QString, NodeOrder::Measured> results;
        connect(&batch, &NodeLatencyBatch::measured, this,
                [&](const QString &name, const NodeOrder::Measured &result) {
                    results.insert(name, result);
                });
        // Right after start returns, exactly kMaxRunning tests are in flight, because each
        // coroutine runs up to its first co_await.
        QVERIFY(batch.start(all, counting.tester()));
        QVERIFY(batch.isRunning());
        QCOMPARE(counting.running, NodeLatencyBatch::kMaxRunning);
        // A second round is refused while one runs, so "another" is never tested.
        QVERIFY(!batch.start({"another"}, counting.tester()));
        // 50 tests in batches of 16, each waiting a few milliseconds, fit well within the
        // 10-second limit.
        QVERIFY(waitUntil([&] { return !batch.isRunning(); }, 10000));
        QCOMPARE(counting.peak, NodeLatencyBatch::kMaxRunning);
        QCOMPARE(batch.peakRunning(), NodeLatencyBatch::kMaxRunning);
        QCOMPARE(counting.answered, 50);
        QCOMPARE(results.size(), 50);
        QVERIFY(!results.contains("another"));
        // "node 7" has six characters, so CountingTester answers 100 + 2 * 6 = 112.
        QCOMPARE(results.value("node 7").latencyInMs, std::optional<double>(56)); // 112 halved
        // Once done, a new round may start.
        QVERIFY(batch.start({"node 1"}, counting.tester()));
        QVERIFY(waitUntil([&] { return !batch.isRunning(); }));
        QCOMPARE(counting.answered, 51);
    }

    // From the page: every proxy node of the group is tested (groups are not), the rows show
    // the results and the latency sort is applied again once the round is over.
    void pageTestsAllItsNodes() {
        auto config = f.run(f.serve("/a"));
        CountingTester counting;
        // Rows and the page test through this tester; the guard clears it afterwards so later
        // tests do not use it.
        ProxyItemLatency::setTester(counting.tester());
        auto restore = qScopeGuard([] { ProxyItemLatency::setTester({}); });
        ProxyListController page(config->proxyGroupMap.value("Proxy"), nullptr);
        QTemporaryDir dir;
        PreferencesStore preferences(dir.filePath("preferences.json"));
        // Preferences let the page store its sort.
        page.setPreferences(&preferences);
        runTask(page.loadProxiesTask());
        // Latency sort is chosen before testing; the page applies it again when the round ends.
        page.setSort(NodeOrder::Sort::Latency);
        QSignalSpy testing(&page, &ProxyListController::testingAllChanged);
        page.testAll();
        QVERIFY(page.isTestingAll());
        page.testAll(); // ignored: one round at a time
        QVERIFY(waitUntil([&] { return !page.isTestingAll(); }));
        // One signal when testing starts and one when it ends.
        QCOMPARE(testing.size(), 2);
        QCOMPARE(counting.answered, 2); // 🇭🇰 HK 01 and JP 01 (listed twice); Auto is a group
        // "🇭🇰 HK 01" is 10 UTF-16 units: 100 halved; "JP 01" is 5: 110 halved.
        QCOMPARE(names(*page.nodes()), (QStringList{"🇭🇰 HK 01", "JP 01", "JP 01", "Auto"}));
        QCOMPARE(page.nodes()->index(0).data(ProxyNodeModel::LatencyTextRole).toString(), "50 ms");
        QCOMPARE(page.nodes()->index(2).data(ProxyNodeModel::LatencyTextRole).toString(), "55 ms");
        QVERIFY(!page.selectedName().isEmpty());
        QCOMPARE(selected(*page.nodes()).section(u',', 0, 0), page.selectedName());
    }

    // The sort is kept per group and configuration; the listed order stores nothing, and a
    // value this version does not know reads as the listed order.
    void sortIsRememberedPerGroup() {
        auto config = f.run(f.serve("/a"));
        QTemporaryDir dir;
        PreferencesStore preferences(dir.filePath("preferences.json"));
        // Each call builds a new controller, so the sort it reports must come from preferences.
        const auto open = [&](const QString &group) {
            auto page =
                std::make_unique<ProxyListController>(config->proxyGroupMap.value(group), nullptr);
            page->setPreferences(&preferences);
            runTask(page->loadProxiesTask());
            return page;
        };
        // The returned page is destroyed at the end of the statement, after its sort has been
        // stored.
        open("Proxy")->setSort(NodeOrder::Sort::Name);
        QCOMPARE(open("Proxy")->sort(), NodeOrder::Sort::Name);
        // With name sort, Auto and JP 01 come before the emoji-led 🇭🇰 HK 01.
        QCOMPARE(names(*open("Proxy")->nodes()),
                 (QStringList{"Auto", "JP 01", "JP 01", "🇭🇰 HK 01"}));
        // Auto has its own key, so Proxy's Name sort does not reach it.
        QCOMPARE(open("Auto")->sort(), NodeOrder::Sort::Listed);
        open("Auto")->setSort(NodeOrder::Sort::Latency);
        QCOMPARE(open("Auto")->sort(), NodeOrder::Sort::Latency);
        QCOMPARE(open("Proxy")->sort(), NodeOrder::Sort::Name);

        open("Proxy")->setSort(NodeOrder::Sort::Listed);
        // The key joins the group name and the configuration's source path.
        const QString key = "STORAGE_KEY_NODE_SORT_Proxy-" + config->sourcePath;
        // Choosing Listed leaves nothing stored under the key.
        QVERIFY(!preferences.contains(key));
        // An unknown stored value reads as the listed order.
        QVERIFY(preferences.setString(key, "fastest-first").ok());
        QCOMPARE(open("Proxy")->sort(), NodeOrder::Sort::Listed);
    }

private:
    ScreenFixture f;
};

QTEST_MAIN(TestProxyListPage)
#include "tst_proxy_list_page.moc"
