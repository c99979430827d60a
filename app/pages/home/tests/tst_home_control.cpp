// The control panel against a real engine whose plug-in end and store are the test's: the
// speed formatting, the status-driven switch, the mode sheet and the stream subscriptions.
// Also one offscreen render of the panel.

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "engine/ffi_clash_helper.h"
#include "pages/home/home_control_widget.h"
#include "pages/home/traffic_graph.h"
#include "pages/home/traffic_history.h"
#include "platform/binary_messenger.h"
#include "platform/method_channel.h"
#include "platform/preferences_store.h"
#include "shell/frame/units.h"
#include "shell/localisation/s.h"
#include "utils/tests/test_support.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Holds the fixture every test shares: initTestCase starts the fake HTTP service and the plug-in
// end of the "vandlet" channel once, and init builds a fresh preference store, ProxyStorage and
// ClashEngine for each test on top of them, which cleanup destroys again.
class TestHomeControl : public QObject {
    Q_OBJECT

private:
    // One messenger serves the plug-in channel and every engine, so the engine's method calls
    // arrive in the handler installed in initTestCase.
    BinaryMessenger m_messenger;
    std::unique_ptr<MethodChannel> m_plugin;
    // The method name of each call the plug-in end received; init clears it, and tests count the
    // "proxyStatus" entries to see when the status was asked.
    QStringList m_pluginCalls;
    int m_status = 0;
    // When true, "proxyStatus" answers with the error "HELPER" instead of m_status; the "failed
    // query" row of switchFollowsTheReportedStatus sets it.
    bool m_statusFails = false;
    FakeHttpService m_service;
    // Lives for the whole run; it holds each test's preference file and the plug-in resource path.
    QTemporaryDir m_home;
    std::unique_ptr<PreferencesStore> m_preferences;
    std::unique_ptr<ProxyStorage> m_storage;
    std::unique_ptr<ClashEngine> m_engine;

    /// Shows the control panel alone in `view` (390 px wide, the app's background), its QML
    /// warnings collected in `warnings`; the panel is the root's child named "panel".
    void showPanel(QQuickView &view, QStringList &warnings, const QString &url) {
        // Appends the text of each QML error the view's engine reports, so a caller can fail on
        // any warning after rendering.
        connect(view.engine(), &QQmlEngine::warnings, this, [&](const QList<QQmlError> &list) {
            for (const auto &e : list)
                warnings << e.toString();
        });
        // The units singleton gets the same 390 px width as the view, so the panel lays out as it
        // would in a window of that width.
        Units::instance()->setWindowWidth(390);
        view.setColor(QColor("#1A2039"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(390, 400);
        // The component is parented to the view, so it goes away with the view when the test ends.
        auto *component = new QQmlComponent(view.engine(), &view);
        // The URL only names the inline document; each test passes its own URL.
        component->setData(R"(
            import QtQuick
            import Orvanta
            Item {
                HomeControlWidget { objectName: "panel"; x: 16; y: 16; width: parent.width - 32 }
            })",
                           QUrl(url));
        // A failing QVERIFY in this helper only returns from the helper, which is why callers
        // check QTest::currentTestFailed() before using the panel.
        QVERIFY2(component->isReady(), qPrintable(component->errorString()));
        view.setContent(QUrl(url), component, component->create());
        view.show();
        // Waits until the window is actually exposed, so later grabs and child lookups see a
        // laid-out scene.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.rootObject()->findChild<QQuickItem *>("panel"));
    }

private slots:
    void initTestCase() {
        S::load(QLocale(QLocale::English));
        QTemporaryDir resources;
        // Points the plug-in resource variable at a path under the temporary directory that no
        // test creates.
        qputenv("ORVANTA_PLUGIN_RESOURCES", m_home.filePath("no-resources").toUtf8());
        // Every request to the fake service is answered with 204 and an empty body.
        m_service.handler = [](const RecordedRequest &) { return FakeReply{204, ""}; };
        m_service.start();
        // The engine's core is told to reach the fake service's address.
        FFIClashHelper::setListenAddress(m_service.address());
        m_plugin = std::make_unique<MethodChannel>("vandlet", &m_messenger, ChannelSide::Plugin);
        // Records each call; "proxyStatus" answers m_status (or the error when m_statusFails is
        // set) and every other method succeeds with no value.
        m_plugin->setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
            m_pluginCalls << call.method;
            if (call.method == "proxyStatus") {
                if (m_statusFails)
                    result.error("HELPER", "gone");
                else
                    result.success(m_status);
            } else {
                result.success();
            }
        });
    }

    void init() {
        m_pluginCalls.clear();
        m_status = 0;
        m_statusFails = false;
        // The preference file is named after the test function, so each test starts from an empty
        // store; the rows of one data-driven test share that file.
        m_preferences = std::make_unique<PreferencesStore>(
            m_home.filePath(QString("prefs-%1.json").arg(QTest::currentTestFunction())));
        m_storage = std::make_unique<ProxyStorage>(*m_preferences);
        m_engine = std::make_unique<ClashEngine>(m_storage.get(), &m_messenger,
                                                 FFIClashHelper::getInstance());
    }
    void cleanup() {
        // Lets queued work from the test run for 50 ms before the engine it may use is destroyed.
        QTest::qWait(50);
        m_engine.reset();
    }

    // The unit is picked from the raw value (below 1000 b/s, below 1000000 Kb/s, else Mb/s) with
    // two decimals: 999999 is 999.999 Kb/s, which rounds to "1000.00" without moving to Mb/s, and
    // Mb/s is the top unit, so 5000000000 reads "5000.00 Mb/s". Zero and negatives read a bare
    // "0".
    void formatSpeed_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("unit");
        QTest::addRow("zero") << qint64(0) << "0"
                              << "b/s";
        QTest::addRow("negative") << qint64(-5) << "0"
                                  << "b/s";
        QTest::addRow("one") << qint64(1) << "1.00"
                             << "b/s";
        QTest::addRow("999") << qint64(999) << "999.00"
                             << "b/s";
        QTest::addRow("1000") << qint64(1000) << "1.00"
                              << "Kb/s";
        QTest::addRow("1536 rounds") << qint64(1536) << "1.54"
                                     << "Kb/s";
        QTest::addRow("999999 carries without a new unit") << qint64(999999) << "1000.00"
                                                           << "Kb/s";
        QTest::addRow("1000000") << qint64(1000000) << "1.00"
                                 << "Mb/s";
        QTest::addRow("2500000") << qint64(2500000) << "2.50"
                                 << "Mb/s";
        QTest::addRow("huge") << qint64(5000000000) << "5000.00"
                              << "Mb/s";
    }
    void formatSpeed() {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QFETCH(QString, unit);
        const auto [shownText, shownUnit] = HomeControlWidget::formatSpeed(value);
        QCOMPARE(shownText, text);
        QCOMPARE(shownUnit, unit);
    }

    // A sample of 1000000 up and 999999 down shows "1.00 Mb/s" and "1000.00 Kb/s"; QTRY is used
    // because the panel takes the sample asynchronously.
    void startsAtZeroAndFollowsTrafficSamples() {
        HomeControlWidget panel(m_engine.get());
        QCOMPARE(panel.upSpeed() + " " + panel.upUnit(), QString("0 b/s"));
        QCOMPARE(panel.downSpeed() + " " + panel.downUnit(), QString("0 b/s"));
        panel.start();
        emit m_engine->trafficStream(TrafficInfo{1000000, 999999});
        QTRY_COMPARE(panel.upSpeed(), QString("1.00"));
        QCOMPARE(panel.upUnit(), QString("Mb/s"));
        QCOMPARE(panel.downSpeed(), QString("1000.00"));
        QCOMPARE(panel.downUnit(), QString("Kb/s"));
        // Every redraw asks for the status again.
        const int asked = m_pluginCalls.count("proxyStatus");
        emit m_engine->trafficStream(TrafficInfo{0, 0});
        QTRY_VERIFY(m_pluginCalls.count("proxyStatus") > asked);
        // The zero sample shows "0" and "b/s"; they are joined here without a space.
        QCOMPARE(panel.upSpeed() + panel.upUnit(), QString("0b/s"));
        // Once stopped, samples change nothing.
        panel.stop();
        emit m_engine->trafficStream(TrafficInfo{5000, 5000});
        QTest::qWait(50);
        // Still "0" from the zero sample; had the 5000 sample arrived after stop it would have
        // shown "5.00".
        QCOMPARE(panel.upSpeed(), QString("0"));
    }

    // Only status 1 with a successful query turns the switch on; any other answer, or a failed
    // query, leaves it off.
    void switchFollowsTheReportedStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("on");
        QTest::addRow("on") << 1 << false << true;
        QTest::addRow("off") << 0 << false << false;
        QTest::addRow("other answer") << 2 << false << false;
        QTest::addRow("failed query") << 1 << true << false;
    }
    void switchFollowsTheReportedStatus() {
        QFETCH(int, status);
        QFETCH(bool, fails);
        QFETCH(bool, on);
        HomeControlWidget panel(m_engine.get());
        panel.start();
        // Lets start's first round of work settle before the status values are changed.
        QTest::qWait(50);
        m_status = status;
        m_statusFails = fails;
        // The streamed value is 1 in both the "on" and "failed query" rows, yet only "on" ends on,
        // so the panel takes its state from the plug-in query rather than from the value in the
        // stream.
        emit m_engine->proxyStatusStream(status);
        QTest::qWait(100);
        QCOMPARE(panel.proxyOn(), on);
    }

    void toggleLeavesTheDecisionToTheEngine() {
        HomeControlWidget panel(m_engine.get());
        // Called without start; m_status is 0, so the switch stays off.
        panel.toggleProxy();
        // The engine asks the plug-in for its status before turning either way.
        QTRY_VERIFY(m_pluginCalls.contains("proxyStatus"));
        QVERIFY(!panel.proxyOn());
    }

    // With an empty store the engine answers "Rule"; selecting a mode stores it, updates the shown
    // name and closes the sheet.
    void modeRowAndSheet() {
        HomeControlWidget panel(m_engine.get());
        panel.start();
        // No stored mode: the engine answers "Rule".
        QTRY_COMPARE(panel.mode(), QString("Rule"));
        QCOMPARE(panel.modeName(), QString::fromUtf8("规则模式"));
        QCOMPARE(panel.modes(), (QStringList{"Global", "Rule"}));
        panel.showModeSelector();
        QVERIFY(panel.modeSelectorOpen());
        runTask(panel.selectMode("Global"));
        QCOMPARE(runTask(m_storage->mode()), QString("Global"));
        QCOMPARE(panel.mode(), QString("Global"));
        QCOMPARE(panel.modeName(), QString::fromUtf8("全局模式"));
        QVERIFY(!panel.modeSelectorOpen());
        // A mode outside the known pair has no display name.
        QCOMPARE(HomeControlWidget::modeDisplayName("Script"), QString());
    }

    // The store is changed first and a stream event then makes the panel read the mode again;
    // switchServerStream and switchConfigStream with a null config both trigger it.
    void streamsRefreshTheNodeAndMode() {
        HomeControlWidget panel(m_engine.get());
        panel.start();
        QTRY_COMPARE(panel.mode(), QString("Rule"));
        runTask(m_storage->saveMode("Global"));
        emit m_engine->switchServerStream("B");
        QTRY_COMPARE(panel.mode(), QString("Global"));
        runTask(m_storage->saveMode("Rule"));
        emit m_engine->switchConfigStream(nullptr);
        QTRY_COMPARE(panel.mode(), QString("Rule"));
    }

    void rendersOffscreen() {
        // The QML-created panel takes no constructor argument, so the test engine is registered as
        // the shared instance for it and cleared at the end.
        ClashEngine::setInstance(m_engine.get());
        QQuickView view;
        QStringList warnings;
        showPanel(view, warnings, QStringLiteral("qrc:/Orvanta/control-test.qml"));
        if (QTest::currentTestFailed())
            return;
        auto *panel = view.rootObject()->findChild<QQuickItem *>("panel");
        auto *controller = panel->property("controller").value<HomeControlWidget *>();
        QVERIFY(controller);
        // 2500000 down shows "2.50 Mb/s"; the mode name comes from the engine's default "Rule".
        emit m_engine->trafficStream(TrafficInfo{1536, 2500000});
        QTRY_COMPARE(controller->downUnit(), QString("Mb/s"));
        QTRY_COMPARE(controller->modeName(), QString::fromUtf8("规则模式"));
        QTest::qWait(100);
        // The screenshot is saved next to the test binary for inspection.
        view.grabWindow().save(QCoreApplication::applicationDirPath() + "/home-control.png");
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join("\n")));
        ClashEngine::setInstance(nullptr);
    }

    // The ring keeps the last 60 samples, oldest first; slots not filled yet read 0.
    void trafficHistoryKeepsTheLastMinute() {
        // With three samples they sit in the last slots 57 to 59 and slots 0 to 56 read 0; after
        // 150 samples the slots hold 91 to 150, and indices outside 0 to kSamples-1 read 0.
        TrafficHistory history;
        QCOMPARE(history.count(), 0);
        QCOMPARE(history.scale(), TrafficHistory::kScaleFloor);
        for (int i = 1; i <= 3; ++i)
            history.add(TrafficInfo{i, 10 * i});
        QCOMPARE(history.count(), 3);
        QCOMPARE(history.up(0), 0);
        QCOMPARE(history.up(56), 0);
        QCOMPARE(history.up(57), 1);
        QCOMPARE(history.down(59), 30);
        for (int i = 4; i <= 150; ++i)
            history.add(TrafficInfo{i, 10 * i});
        QCOMPARE(history.count(), TrafficHistory::kSamples);
        for (int i = 0; i < TrafficHistory::kSamples; ++i)
            QCOMPARE(history.up(i), qint64(91 + i)); // samples 91 ... 150
        QCOMPARE(history.up(-1), 0);
        QCOMPARE(history.up(TrafficHistory::kSamples), 0);
    }

    // The scale is the larger of the biggest value still in the ring and a small floor; a burst
    // stops setting it once it has left the last minute.
    void trafficHistoryScale_data() {
        // The rows show a level of value divided by scale: the last up value 50000 over the scale
        // 200000 gives 0.25, and 400000 over itself gives 1.0.
        QTest::addColumn<QList<qint64>>("ups");
        QTest::addColumn<QList<qint64>>("downs");
        QTest::addColumn<qint64>("scale");
        QTest::addColumn<float>("lastUpLevel");
        QTest::addRow("quiet: the floor") << QList<qint64>{10, 20} << QList<qint64>{5, 30}
                                          << TrafficHistory::kScaleFloor << 0.002f;
        QTest::addRow("down sets it") << QList<qint64>{100, 50'000} << QList<qint64>{200'000, 0}
                                      << qint64(200'000) << 0.25f;
        QTest::addRow("up sets it") << QList<qint64>{400'000} << QList<qint64>{1} << qint64(400'000)
                                    << 1.0f;
        // Negative samples count as 0, so they neither raise the scale nor give a level.
        QTest::addRow("negative reads 0") << QList<qint64>{-5} << QList<qint64>{-7}
                                          << TrafficHistory::kScaleFloor << 0.0f;
    }
    void trafficHistoryScale() {
        QFETCH(QList<qint64>, ups);
        QFETCH(QList<qint64>, downs);
        QFETCH(qint64, scale);
        QFETCH(float, lastUpLevel);
        TrafficHistory history;
        for (int i = 0; i < ups.size(); ++i)
            history.add(TrafficInfo{ups.at(i), downs.at(i)});
        QCOMPARE(history.scale(), scale);
        // Index kSamples - 1 is the newest sample.
        QCOMPARE(TrafficGraph::level(history.up(TrafficHistory::kSamples - 1), history.scale()),
                 lastUpLevel);
        // A minute of quiet later the burst is gone from the scale.
        for (int i = 0; i < TrafficHistory::kSamples; ++i)
            history.add(TrafficInfo{1, 1});
        QCOMPARE(history.scale(), TrafficHistory::kScaleFloor);
    }

    // The panel keeps each sample of the feed for its graph, and the graph draws both lines.
    void graphFollowsTheFeedAndRenders() {
        ClashEngine::setInstance(m_engine.get());
        // Clears the shared engine instance on every exit, including the early return below.
        auto restore = qScopeGuard([] { ClashEngine::setInstance(nullptr); });
        QQuickView view;
        QStringList warnings;
        showPanel(view, warnings, QStringLiteral("qrc:/Orvanta/graph-test.qml"));
        if (QTest::currentTestFailed())
            return;
        auto *panel = view.rootObject()->findChild<QQuickItem *>("panel");
        auto *controller = panel->property("controller").value<HomeControlWidget *>();
        auto *graph = panel->findChild<QQuickItem *>("trafficGraph");
        QVERIFY(controller && graph);
        QVERIFY(graph->height() > 0);
        // 75 seconds of a rising download and a steady upload: the graph shows the last 60.
        for (int i = 0; i < 75; ++i)
            emit m_engine->trafficStream(TrafficInfo{300'000, 20'000 * i});
        QCOMPARE(controller->history()->count(), TrafficHistory::kSamples);
        QCOMPARE(controller->history()->down(0), 20'000 * 15);
        QTRY_COMPARE(controller->downSpeed(), QString("1.48"));
        QTest::qWait(100);
        const QImage shot = view.grabWindow();
        shot.save(QCoreApplication::applicationDirPath() + "/home-control-graph.png");
        // The graph's rectangle in scene coordinates, rounded out to whole pixels, bounds the
        // colour search.
        const QRect area = graph->mapRectToScene(graph->boundingRect()).toAlignedRect();
        // Looks for any pixel in the graph area within 24 of the wanted colour on each channel, so
        // blended or antialiased line pixels still count.
        const auto hasColour = [&](QRgb wanted) {
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    const QColor w = QColor::fromRgba(wanted);
                    if (qAbs(c.red() - w.red()) < 24 && qAbs(c.green() - w.green()) < 24 &&
                        qAbs(c.blue() - w.blue()) < 24)
                        return true;
                }
            return false;
        };
        // Both line colours must appear, which shows both lines were drawn.
        QVERIFY(hasColour(HomeControlWidget::kUpColor));
        QVERIFY(hasColour(HomeControlWidget::kDownColor));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join("\n")));
    }
};

QTEST_MAIN(TestHomeControl)
#include "tst_home_control.moc"
