// Turning the delay service's answer into the latency a node row shows, and redrawing only
// while the row lives.

#include "engine/latency_test_mixin.h"
#include "utils/tests/test_support.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QtTest>

// Lets the data columns and QFETCH carry std::optional<double>, the type of every latencyFrom
// column except hasEntry.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {
// Builds a service answer holding one entry, under name, whose delay is the given value; the other
// DelayModel fields keep their defaults.
QMap<QString, DelayModel> answerWith(const QString &name, std::optional<double> delay) {
    DelayModel model;
    model.delay = delay;
    return {{name, model}};
}
} // namespace

class TestLatencyTestMixin : public QObject {
    Q_OBJECT

private slots:
    void latencyFrom_data() {
        QTest::addColumn<bool>("hasEntry");
        QTest::addColumn<std::optional<double>>("delay");
        QTest::addColumn<std::optional<double>>("shown");
        // The shown latency is half the delay, rounded down: 301 gives 150, 1 gives 0, 12.9 gives
        // 6. An entry without a delay shows nothing, while a missing entry shows 65535.
        QTest::newRow("halved") << true << std::optional<double>(301) << std::optional<double>(150);
        QTest::newRow("zero") << true << std::optional<double>(0) << std::optional<double>(0);
        QTest::newRow("one") << true << std::optional<double>(1) << std::optional<double>(0);
        QTest::newRow("real") << true << std::optional<double>(12.9) << std::optional<double>(6);
        QTest::newRow("no delay") << true << std::optional<double>() << std::optional<double>();
        QTest::newRow("no entry") << false << std::optional<double>()
                                  << std::optional<double>(65535.0);
    }
    void latencyFrom() {
        QFETCH(bool, hasEntry);
        QFETCH(std::optional<double>, delay);
        QFETCH(std::optional<double>, shown);
        // Every row also carries an unrelated "other" entry, so a lookup that took any entry
        // instead of the one for "HK 01" fails the "no entry" row.
        QMap<QString, DelayModel> answer = answerWith("other", 5);
        if (hasEntry)
            answer.insert(answerWith("HK 01", delay));
        QCOMPARE(LatencyTestMixin::latencyFrom(answer, "HK 01"), shown);
    }

    void redrawsWhileShown() {
        // The 50 ms sleep makes the answer arrive after initState has returned; its delay of 80 is
        // expected to show as 40.
        LatencyTestMixin row("HK 01", [](QString name) -> QCoro::Task<QMap<QString, DelayModel>> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            co_return answerWith(name, 80);
        });
        QSignalSpy redraw(&row, &LatencyTestMixin::redrawRequested);
        LogCapture log;
        row.initState();
        // Nothing is shown yet, so initState does not wait for the service before returning.
        QVERIFY(!row.latencyInMs());
        QVERIFY(waitUntil([&] { return redraw.count() == 1; }));
        log.restore();
        QCOMPARE(row.latencyInMs(), std::optional<double>(40));
        QVERIFY(log.text().contains("NodeItemWidget HK 01 initState"));
    }

    void removedRowStoresButDoesNotRedraw() {
        LatencyTestMixin row("HK 01", [](QString) -> QCoro::Task<QMap<QString, DelayModel>> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            co_return QMap<QString, DelayModel>{};
        });
        QSignalSpy redraw(&row, &LatencyTestMixin::redrawRequested);
        row.initState();
        // dispose runs before the 50 ms answer arrives, so the row is already removed when the
        // answer is stored.
        row.dispose();
        QVERIFY(waitUntil([&] { return row.latencyInMs().has_value(); }));
        // The empty answer has no entry for "HK 01", which is stored as 65535.
        QCOMPARE(row.latencyInMs(), std::optional<double>(65535.0));
        QCOMPARE(redraw.count(), 0);
    }

    void destroyedRowIsNotTouched() {
        bool finished = false;
        auto *row =
            new LatencyTestMixin("X", [&](QString) -> QCoro::Task<QMap<QString, DelayModel>> {
                co_await QCoro::sleepFor(std::chrono::milliseconds(50));
                finished = true;
                co_return QMap<QString, DelayModel>{};
            });
        row->initState();
        // The row is deleted while its request still sleeps; waiting until the request finishes,
        // plus 20 ms, lets whatever runs after the sleep happen before the test ends.
        delete row;
        QVERIFY(waitUntil([&] { return finished; }));
        QTest::qWait(20);
    }
};

QTEST_GUILESS_MAIN(TestLatencyTestMixin)
#include "tst_latency_test_mixin.moc"
