#include "utils/uuid.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The 60-bit timestamp of a version-1 UUID text.
std::uint64_t timestampOf(const QString &uuid) {
    const QStringList parts = uuid.split(u'-');
    const std::uint64_t low = parts[0].toULongLong(nullptr, 16);
    const std::uint64_t mid = parts[1].toULongLong(nullptr, 16);
    const std::uint64_t high = parts[2].toULongLong(nullptr, 16) & 0x0FFF;
    return (high << 48) | (mid << 32) | low;
}

} // namespace

class UuidTest : public QObject {
    Q_OBJECT

private slots:
    void textForm() {
        static const QRegularExpression form(
            u"^[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s);
        const QString uuid = Uuid::v1();
        QVERIFY2(form.match(uuid).hasMatch(), qPrintable(uuid));
        // The node id is random, so it carries the multicast bit (first octet odd).
        QVERIFY(uuid.mid(24, 2).toInt(nullptr, 16) & 1);
    }

    void fieldLayout() {
        QCOMPARE(Uuid::format(0x0123456789ABCDEFULL, 0x1234, 0x010203040506ULL),
                 u"89abcdef-4567-1123-9234-010203040506"_s);
        QCOMPARE(Uuid::format(0, 0, 0), u"00000000-0000-1000-8000-000000000000"_s);
    }

    void timestampIsNow() {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const std::uint64_t timestamp = timestampOf(Uuid::v1());
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        const qint64 millis = qint64((timestamp - Uuid::gregorianOffset) / 10000);
        QVERIFY(millis >= before - 1 && millis <= after + 1);
    }

    void quickSuccessiveCallsDiffer() {
        QString previous = Uuid::v1();
        QSet<QString> seen{previous};
        for (int i = 0; i < 20000; ++i) {
            const QString next = Uuid::v1();
            QVERIFY(timestampOf(next) > timestampOf(previous));
            // Same process: same clock sequence and node.
            QCOMPARE(next.mid(19), previous.mid(19));
            seen.insert(next);
            previous = next;
        }
        QCOMPARE(seen.size(), 20001);
    }

    void distinctAcrossThreads() {
        constexpr int threads = 4;
        constexpr int perThread = 5000;
        std::vector<QStringList> results(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&results, t] {
                for (int i = 0; i < perThread; ++i)
                    results[t].append(Uuid::v1());
            });
        }
        for (std::thread &worker : workers)
            worker.join();
        QSet<QString> all;
        for (const QStringList &list : results)
            all.unite(QSet<QString>(list.cbegin(), list.cend()));
        QCOMPARE(all.size(), threads * perThread);
    }
};

QTEST_GUILESS_MAIN(UuidTest)
#include "tst_uuid.moc"
