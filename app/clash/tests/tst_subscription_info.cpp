// The subscription details read from reply headers, and their saved form next to the record's
// older members.

#include "clash/clash_config.h"
#include "clash/subscription_info.h"

#include <QJsonDocument>
#include <QtTest>

using Count = std::optional<quint64>;
using Stamp = std::optional<qint64>;

// The slots cover: reading the user-info header; the derived used total and expiry check; the
// interval and file-name headers; byte formatting; and saving and reloading a ClashConfig with and
// without these details.
class TestSubscriptionInfo : public QObject {
    Q_OBJECT

private slots:
    void readsUserInfo_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<Count>("upload");
        QTest::addColumn<Count>("download");
        QTest::addColumn<Count>("total");
        QTest::addColumn<Stamp>("expire");
        // Count and Stamp are optionals, so an empty one expresses a field that was absent or
        // rejected.
        const Count no;
        const Stamp never;
        QTest::newRow("all") << QByteArray("upload=1; download=2; total=3; expire=1700000000")
                             << Count(1) << Count(2) << Count(3) << Stamp(1700000000);
        // Keys may come in any order, with spaces around keys, values and separators. Empty
        // segments are skipped.
        QTest::newRow("any order, odd spacing")
            << QByteArray("  expire = 1700000000 ;total=3;;download= 2 ;  upload =1; ") << Count(1)
            << Count(2) << Count(3) << Stamp(1700000000);
        // Keys are matched case-insensitively, and commas separate fields just as semicolons do.
        QTest::newRow("upper-case keys, commas") << QByteArray("Upload=1, Download=2, TOTAL=3")
                                                 << Count(1) << Count(2) << Count(3) << never;
        QTest::newRow("missing fields")
            << QByteArray("download=5") << no << Count(5) << no << never;
        QTest::newRow("empty") << QByteArray() << no << no << no << never;
        // The largest quint64 is accepted. In the next row a value beyond 64 bits is dropped
        // without losing upload from the same header.
        QTest::newRow("largest count") << QByteArray("total=18446744073709551615") << no << no
                                       << Count(18446744073709551615ULL) << never;
        QTest::newRow("beyond 64 bits") << QByteArray("total=99999999999999999999999; upload=7")
                                        << Count(7) << no << no << never;
        // Floating-point notation is converted: 1.5e3 reads as 1500.
        QTest::newRow("floating point")
            << QByteArray("download=1.5e3") << no << Count(1500) << no << never;
        // Negative, non-numeric and empty values, a segment with no key and a segment with no =
        // all leave their fields unset instead of raising.
        QTest::newRow("malformed values")
            << QByteArray("upload=-1; download=abc; total=; expire=soon; =4; garbage") << no << no
            << no << never;
        // inf and nan are rejected rather than converted.
        QTest::newRow("infinite and NaN")
            << QByteArray("upload=inf; download=nan") << no << no << no << never;
        // expire=0 means no expiry, so expire stays unset while total is kept.
        QTest::newRow("no expiry as zero")
            << QByteArray("total=10; expire=0") << no << no << Count(10) << never;
        // An expiry whose date would fall past year 9999 is discarded.
        QTest::newRow("expiry past year 9999")
            << QByteArray("expire=999999999999999") << no << no << no << never;
    }
    void readsUserInfo() {
        QFETCH(QByteArray, header);
        QFETCH(Count, upload);
        QFETCH(Count, download);
        QFETCH(Count, total);
        QFETCH(Stamp, expire);
        SubscriptionInfo info;
        info.parseUserInfo(header);
        QCOMPARE(info.upload, upload);
        QCOMPARE(info.download, download);
        QCOMPARE(info.total, total);
        QCOMPARE(info.expire, expire);
    }

    void usedAndExpired() {
        SubscriptionInfo info;
        // used() is empty when neither count is known.
        QCOMPARE(info.used(), Count());
        info.upload = std::numeric_limits<quint64>::max();
        info.download = 5;
        // upload plus download saturates instead of wrapping: the maximum plus 5 stays the
        // maximum.
        QCOMPARE(info.used(), Count(std::numeric_limits<quint64>::max()));
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000);
        QVERIFY(!info.expiredAt(now));
        info.expire = 1700000000 - 1;
        // One second before the given moment counts as expired. A stamp a day later does not.
        QVERIFY(info.expiredAt(now));
        info.expire = 1700000000 + 86400;
        QVERIFY(!info.expiredAt(now));
    }

    void readsTheOtherHeaders_data() {
        QTest::addColumn<QByteArray>("interval");
        QTest::addColumn<std::optional<int>>("hours");
        QTest::addColumn<QByteArray>("disposition");
        QTest::addColumn<QString>("name");
        // The suggested name is the filename with its extension removed: "My Sub.yaml" gives "My
        // Sub".
        QTest::newRow("plain") << QByteArray("24") << std::optional(24)
                               << QByteArray("attachment; filename=\"My Sub.yaml\"")
                               << QStringLiteral("My Sub");
        // Spaces around the interval are ignored. The filename* form wins over filename, and its
        // percent-encoded UTF-8 is decoded into the name.
        QTest::newRow("encoded name wins")
            << QByteArray(" 6 ") << std::optional(6)
            << QByteArray("attachment;filename=x.yml; filename*=UTF-8''%E6%9C%BA%E5%9C%BA")
            << QStringLiteral("机场");
        // An interval of 0 counts as unset, and an unquoted filename without an extension is taken
        // whole.
        QTest::newRow("unquoted, no ending")
            << QByteArray("0") << std::optional<int>() << QByteArray("inline; filename=plain")
            << QStringLiteral("plain");
        // A non-numeric interval, a filename* in a charset other than UTF-8, and an interval
        // beyond int range all give nothing.
        QTest::newRow("malformed") << QByteArray("soon") << std::optional<int>()
                                   << QByteArray("attachment; filename*=latin1''x") << QString();
        QTest::newRow("huge interval") << QByteArray("99999999999") << std::optional<int>()
                                       << QByteArray("attachment") << QString();
    }
    void readsTheOtherHeaders() {
        QFETCH(QByteArray, interval);
        QFETCH(std::optional<int>, hours);
        QFETCH(QByteArray, disposition);
        QFETCH(QString, name);
        const SubscriptionInfo info = SubscriptionInfo::fromHeaders(
            {{"PROFILE-UPDATE-INTERVAL", interval}, {"content-disposition", disposition}});
        QCOMPARE(info.updateIntervalHours, hours);
        QCOMPARE(info.suggestedName, name);
    }

    void formatsBytes_data() {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << quint64(512) << "512 B";
        // Units step by 1024. A whole number of units prints without decimals; otherwise one
        // decimal place is shown.
        QTest::newRow("whole") << quint64(100) * 1024 * 1024 * 1024 << "100 GB";
        QTest::newRow("one decimal") << quint64(12.3 * 1024 * 1024 * 1024) << "12.3 GB";
        // The quint64 maximum is just under 16 EB and prints as 16.
        QTest::newRow("largest") << std::numeric_limits<quint64>::max() << "16 EB";
    }
    void formatsBytes() {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(SubscriptionInfo::formatBytes(bytes), text);
    }

    void recordWithoutDetailsSavesAsBefore() {
        // Built from source path, extension text and name. Without details, stringForSave writes
        // only the three older members, with the extension as an escaped JSON string.
        ClashConfig config("http://example.test/a", "{\"clashCompatible\":1}", "A");
        QCOMPARE(config.stringForSave(),
                 QStringLiteral("{\"name\":\"A\",\"sourcePath\":\"http://example.test/a\","
                                "\"extension\":\"{\\\"clashCompatible\\\":1}\"}"));
        // A record saved before the details existed reads with none.
        const auto old =
            ClashConfig::formMap(QJsonDocument::fromJson(config.stringForSave().toUtf8()).object());
        QVERIFY(old->subscription.isEmpty());
        QCOMPARE(old->extension, config.extension);
    }

    void detailsSurviveTheSavedForm() {
        ClashConfig config("http://example.test/a", {}, "A");
        // The upload value is the quint64 maximum, and it must come back exactly after the round
        // trip through JSON text.
        config.subscription.parseUserInfo(
            "upload=18446744073709551615; total=100; expire=4102444800");
        config.subscription.updateIntervalHours = 12;
        config.subscription.suggestedName = QStringLiteral("机场");
        config.subscription.lastUpdate = QDateTime::fromSecsSinceEpoch(1700000000);
        const QJsonObject saved = QJsonDocument::fromJson(config.stringForSave().toUtf8()).object();
        // The members every reader knows come first and are unchanged.
        QCOMPARE(saved.value("name").toString(), "A");
        QCOMPARE(saved.value("sourcePath").toString(), "http://example.test/a");
        // formMap restores each detail that was set, while the absent download stays unset.
        const auto read = ClashConfig::formMap(saved);
        QCOMPARE(read->subscription.upload, Count(std::numeric_limits<quint64>::max()));
        QCOMPARE(read->subscription.total, Count(100));
        QCOMPARE(read->subscription.download, Count());
        QCOMPARE(read->subscription.expire, Stamp(4102444800));
        QCOMPARE(read->subscription.updateIntervalHours, 12);
        QCOMPARE(read->subscription.suggestedName, QStringLiteral("机场"));
        QCOMPARE(read->subscription.lastUpdate, QDateTime::fromSecsSinceEpoch(1700000000));
    }

    void damagedSavedDetailsAreSkipped() {
        // Every detail here has a wrong type or an impossible value. None is kept, yet the rest of
        // the record still loads.
        const QJsonObject saved =
            QJsonDocument::fromJson("{\"name\":\"A\",\"sourcePath\":\"http://example.test/a\","
                                    "\"extension\":\"\",\"subscription\":{\"upload\":\"x\","
                                    "\"total\":-5,\"expire\":\"9e99\",\"updateIntervalHours\":"
                                    "\"many\",\"lastUpdate\":[1]}}")
                .object();
        const auto read = ClashConfig::formMap(saved);
        QCOMPARE(read->name, "A");
        QVERIFY(read->subscription.isEmpty());
        // A subscription member that is not an object is ignored as a whole.
        const QJsonObject notAnObject =
            QJsonDocument::fromJson("{\"name\":\"A\",\"sourcePath\":\"http://example.test/a\","
                                    "\"extension\":\"\",\"subscription\":7}")
                .object();
        QVERIFY(ClashConfig::formMap(notAnObject)->subscription.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSubscriptionInfo)
#include "tst_subscription_info.moc"
