// The connections page's rows: each connection read from the core's message in the words users
// read, and every message merged in place (inserted, removed, totals changed) rather than reset.

#include "engine/connection_info.h"
#include "pages/connections/connection_list_model.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QtTest>

namespace {
/// One connection of a core message, with what the table cases vary.
QJsonObject connectionJson(const QString &id, qint64 startMs, qint64 upload = 0,
                           qint64 download = 0, const QString &host = "example.com") {
    // Chains are given node first, as ["HK 01", "Proxy"]. The entry's chain text reverses them,
    // which is why the tables expect "Proxy → HK 01".
    return QJsonObject{
        {"id", id},
        {"metadata", QJsonObject{{"network", "tcp"},
                                 {"host", host},
                                 {"destinationIP", "1.2.3.4"},
                                 {"destinationPort", "443"}}},
        {"upload", upload},
        {"download", download},
        {"start", QDateTime::fromMSecsSinceEpoch(startMs, Qt::UTC).toString(Qt::ISODateWithMs)},
        {"chains", QJsonArray{"HK 01", "Proxy"}},
        {"rule", "Match"},
        {"rulePayload", ""},
    };
}

/// A list from "id@start:up/down" words (start in seconds); a word may add "=host".
std::shared_ptr<const ConnectionList> listOf(const QStringList &words) {
    // For example, "b@2:0/9=video.test" becomes id b, start 1700000002000 ms, upload 0, download 9
    // and host video.test.
    QJsonArray connections;
    for (const QString &word : words) {
        // A word without "=" keeps the default host example.com, so its address reads
        // "example.com:443".
        const QString host = word.contains('=') ? word.section('=', 1) : QString("example.com");
        const QString spec = word.section('=', 0, 0);
        const QString id = spec.section('@', 0, 0);
        const QString rest = spec.section('@', 1);
        const qint64 start = 1'700'000'000'000 + rest.section(':', 0, 0).toLongLong() * 1000;
        const QString totals = rest.section(':', 1);
        connections.append(connectionJson(id, start, totals.section('/', 0, 0).toLongLong(),
                                          totals.section('/', 1).toLongLong(), host));
    }
    const QJsonObject message{
        {"downloadTotal", 0}, {"uploadTotal", 0}, {"connections", connections}};
    // Goes through fromJson so tests get the same sorting and dropping of id-less entries as live
    // messages.
    return std::make_shared<const ConnectionList>(
        ConnectionList::fromJson(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

// Reads ids in row order, the order the view shows.
QStringList idsOf(const ConnectionListModel &model) {
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.entry(row).id;
    return ids;
}

/// Writes down every change the model announces, as "insert 0-1", "remove 2-2", "totals 0-0",
/// "durations 0-3", "reset".
class ChangeLog {
public:
    // The model is the context of each connection, so the lambdas are disconnected when the model
    // is destroyed.
    explicit ChangeLog(ConnectionListModel &model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                         [this](const QModelIndex &, int first, int last) {
                             lines << QString("insert %1-%2").arg(first).arg(last);
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                         [this](const QModelIndex &, int first, int last) {
                             lines << QString("remove %1-%2").arg(first).arg(last);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model,
                         [this] { lines << "reset"; });
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged, &model,
            [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                // The model sends totals with Upload and Download roles and durations with
                // DurationRole alone. The presence of UploadRole tells the two apart.
                const QString kind =
                    roles.contains(ConnectionListModel::UploadRole) ? "totals" : "durations";
                lines << QString("%1 %2-%3").arg(kind).arg(from.row()).arg(to.row());
            });
    }
    QStringList lines;
};
} // namespace

class TestConnectionListModel : public QObject {
    Q_OBJECT

private slots:
    void entryInTheWordsUsersRead_data() {
        // Each row overrides keys of a base connection and states the address, rule and chain text
        // expected.
        QTest::addColumn<QJsonObject>("change");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("chain");
        QTest::newRow("host and port, MATCH, group to node") << QJsonObject{} << "example.com:443"
                                                             << "MATCH"
                                                             << "Proxy \u2192 HK 01";
        // An empty host falls back to the destination IP and port.
        QTest::newRow("no host: the destination address")
            << QJsonObject{{"metadata", QJsonObject{{"network", "tcp"},
                                                    {"host", ""},
                                                    {"destinationIP", "1.2.3.4"},
                                                    {"destinationPort", "80"}}}}
            << "1.2.3.4:80"
            << "MATCH"
            << "Proxy \u2192 HK 01";
        // Here the host key is absent and the port is a JSON number. The address still carries the
        // port, and an IPv6 address is bracketed.
        QTest::newRow("IPv6 in brackets, a numeric port")
            << QJsonObject{{"metadata", QJsonObject{{"network", "tcp"},
                                                    {"destinationIP", "2001:db8::1"},
                                                    {"destinationPort", 8443}}}}
            << "[2001:db8::1]:8443"
            << "MATCH"
            << "Proxy \u2192 HK 01";
        QTest::newRow("rule with its payload")
            << QJsonObject{{"rule", "DomainSuffix"}, {"rulePayload", "example.com"}}
            << "example.com:443"
            << "DOMAIN-SUFFIX(example.com)"
            << "Proxy \u2192 HK 01";
        QTest::newRow("rule already in the document's words")
            << QJsonObject{{"rule", "GEOIP"}, {"rulePayload", "CN"}} << "example.com:443"
            << "GEOIP(CN)"
            << "Proxy \u2192 HK 01";
        QTest::newRow("a type this app does not know stays as sent")
            << QJsonObject{{"rule", "Future"}, {"rulePayload", "x"}} << "example.com:443"
            << "Future(x)"
            << "Proxy \u2192 HK 01";
        // An empty rule gives empty rule text, and a single chain shows as it is.
        QTest::newRow("no rule (global mode), direct")
            << QJsonObject{{"rule", ""}, {"chains", QJsonArray{"DIRECT"}}} << "example.com:443"
            << ""
            << "DIRECT";
        // Three hops are reversed and joined by arrows; other characters in names are kept.
        QTest::newRow("a relay of three")
            << QJsonObject{{"chains", QJsonArray{"B", "A", "🚀 Relay"}}} << "example.com:443"
            << "MATCH"
            << "🚀 Relay \u2192 A \u2192 B";
    }
    void entryInTheWordsUsersRead() {
        QFETCH(QJsonObject, change);
        QFETCH(QString, address);
        QFETCH(QString, rule);
        QFETCH(QString, chain);
        // Base entry with upload 5 and download 7. Overrides replace whole keys, so a "metadata"
        // override replaces host, IP and port together.
        QJsonObject map = connectionJson("id-1", 1'700'000'000'000, 5, 7);
        for (auto it = change.begin(); it != change.end(); ++it)
            map.insert(it.key(), it.value());
        const ConnectionEntry entry = ConnectionEntry::fromMap(map);
        QCOMPARE(entry.address, address);
        QCOMPARE(entry.rule, rule);
        QCOMPARE(entry.chain, chain);
        QCOMPARE(entry.network, QString("tcp"));
        QCOMPARE(entry.upload, 5);
        QCOMPARE(entry.download, 7);
    }

    void startTimes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("expected");
        // Every valid row below names this same instant, except "no fraction" and "leap day".
        const QDateTime at(QDate(2026, 12, 17), QTime(5, 22, 9, 123), Qt::UTC);
        QTest::newRow("UTC with milliseconds")
            << "2026-12-17T05:22:09.123Z" << at.toMSecsSinceEpoch();
        QTest::newRow("nanoseconds cut to milliseconds")
            << "2026-12-17T05:22:09.123456789Z" << at.toMSecsSinceEpoch();
        // 13:22:09 at +08:00 is 05:22:09 UTC.
        QTest::newRow("an offset") << "2026-12-17T13:22:09.123+08:00" << at.toMSecsSinceEpoch();
        // Without a fraction the time is 123 ms earlier than the instant above.
        QTest::newRow("no fraction") << "2026-12-17T05:22:09Z" << at.toMSecsSinceEpoch() - 123;
        QTest::newRow("leap day")
            << "2024-02-29T00:00:00Z"
            << QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        // Texts that fail to parse, including times without a zone, all give 0. The duration role
        // treats 0 as having no start.
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("no zone") << "2026-12-17T05:22:09" << qint64(0);
        QTest::newRow("not a time") << "yesterday at noon" << qint64(0);
        QTest::newRow("month 13") << "2026-13-17T05:22:09Z" << qint64(0);
    }
    void startTimes() {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        QCOMPARE(ConnectionEntry::parseStart(text), expected);
    }

    void durations_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // 7.9 seconds shows as 0:07: partial seconds are dropped, not rounded.
        QTest::newRow("seconds") << qint64(7'900) << "0:07";
        QTest::newRow("minutes") << qint64(725'000) << "12:05";
        // 3723000 ms is 1 h 2 min 3 s; hours appear only when there are any.
        QTest::newRow("hours") << qint64(3'723'000) << "1:02:03";
        // A negative span shows as zero instead of a negative time.
        QTest::newRow("a clock behind the core") << qint64(-2'000) << "0:00";
    }
    void durations() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(ConnectionEntry::durationText(ms), text);
    }

    void aMessageIsReadNewestFirst() {
        // The message mixes starts out of order, an entry with no id, and two entries with equal
        // starts.
        const QJsonObject message{
            {"downloadTotal", 10},
            {"uploadTotal", 20},
            {"connections",
             QJsonArray{connectionJson("old", 1000), connectionJson("new", 3000),
                        QJsonObject{{"metadata", QJsonObject{}}}, connectionJson("b-same", 2000),
                        connectionJson("a-same", 2000)}}};
        const ConnectionList list = ConnectionList::fromJson(QJsonDocument(message).toJson());
        QCOMPARE(list.downloadTotal, 10);
        QCOMPARE(list.uploadTotal, 20);
        QStringList ids;
        for (const ConnectionEntry &entry : list.connections)
            ids << entry.id;
        // The entry without an id is left out; equal starts keep one order by id.
        QCOMPARE(ids, QStringList({"new", "a-same", "b-same", "old"}));
        // JSON that is not an object, or that is cut short, throws invalid_argument.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ConnectionList::fromJson("[1, 2]"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ConnectionList::fromJson("{\"conn"));
    }

    void messagesMergeInPlace_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("changes");
        // Each row lists the words applied before and after, the ids expected in row order, and
        // the announced changes in order.
        QTest::newRow("first message")
            << QStringList{} << QStringList{"a@1:0/0", "b@2:0/0"} << QStringList{"b", "a"}
            << QStringList{"insert 0-1", "durations 0-1"};
        QTest::newRow("a new connection goes on top")
            << QStringList{"a@1:0/0", "b@2:0/0"} << QStringList{"a@1:0/0", "b@2:0/0", "c@3:0/0"}
            << QStringList{"c", "b", "a"} << QStringList{"insert 0-0", "durations 0-2"};
        QTest::newRow("changed totals are data changes only")
            << QStringList{"a@1:0/0", "b@2:0/0", "c@3:0/0"}
            << QStringList{"a@1:5/0", "b@2:0/0", "c@3:0/9"} << QStringList{"c", "b", "a"}
            << QStringList{"totals 0-2", "durations 0-2"};
        QTest::newRow("nothing changed but time")
            << QStringList{"a@1:5/5"} << QStringList{"a@1:5/5"} << QStringList{"a"}
            << QStringList{"durations 0-0"};
        QTest::newRow("gone connections are removed, runs together")
            << QStringList{"a@1:0/0", "b@2:0/0", "c@3:0/0", "d@4:0/0"}
            << QStringList{"a@1:0/0", "d@4:0/0"} << QStringList{"d", "a"}
            << QStringList{"remove 1-2", "durations 0-1"};
        // Rows c,b,a against incoming e,d,c,a: e and d sort before c and are inserted at 0-1. Then
        // c matches, b sorts before a and is removed at row 3, and a's totals change at row 3.
        QTest::newRow("new, gone and changed at once")
            << QStringList{"a@1:0/0", "b@2:0/0", "c@3:0/0"}
            << QStringList{"a@1:1/1", "c@3:0/0", "d@4:0/0", "e@5:0/0"}
            << QStringList{"e", "d", "c", "a"}
            << QStringList{"insert 0-1", "remove 3-3", "totals 3-3", "durations 0-3"};
        QTest::newRow("an older one turning up between two listed")
            << QStringList{"a@1:0/0", "c@3:0/0"} << QStringList{"a@1:0/0", "b@2:0/0", "c@3:0/0"}
            << QStringList{"c", "b", "a"} << QStringList{"insert 1-1", "durations 0-2"};
        // With no rows left, no durations change is announced.
        QTest::newRow("all gone") << QStringList{"a@1:0/0", "b@2:0/0"} << QStringList{}
                                  << QStringList{} << QStringList{"remove 0-1"};
    }
    void messagesMergeInPlace() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, changes);
        ConnectionListModel model;
        if (!before.isEmpty())
            model.apply(listOf(before), 1'700'000'010'000);
        QSignalSpy counted(&model, &ConnectionListModel::countChanged);
        ChangeLog log(model);
        model.apply(listOf(after), 1'700'000'011'000);
        QCOMPARE(log.lines, changes);
        QCOMPARE(idsOf(model), ids);
        // With no filter, rows equal the list size, so countChanged fires once exactly when the
        // sizes differ.
        QCOMPARE(counted.size(), before.size() == after.size() ? 0 : 1);
        // What the rows show follows the message.
        for (int row = 0; row < model.rowCount(); ++row) {
            // Finds the word for this row's id to check that the totals follow the latest message.
            const QString word = after.filter(ids[row] + "@").first();
            const QString totals = word.section(':', 1);
            QCOMPARE(model.entry(row).upload, totals.section('/', 0, 0).toLongLong());
            QCOMPARE(model.entry(row).download, totals.section('/', 1).toLongLong());
        }
    }

    void rowsShowTheirTexts() {
        ConnectionListModel model;
        // 1536 and 2048 bytes, read 62.5 s after the start at 1700000001000.
        model.apply(listOf({"a@1:1536/2048"}), 1'700'000'063'500);
        const QModelIndex row = model.index(0);
        QCOMPARE(row.data(ConnectionListModel::IdRole).toString(), QString("a"));
        QCOMPARE(row.data(ConnectionListModel::AddressRole).toString(), QString("example.com:443"));
        QCOMPARE(row.data(ConnectionListModel::RuleRole).toString(), QString("MATCH"));
        QCOMPARE(row.data(ConnectionListModel::ChainRole).toString(),
                 QString("Proxy \u2192 HK 01"));
        QCOMPARE(row.data(ConnectionListModel::UploadRole).toString(), QString("1.5 KB"));
        QCOMPARE(row.data(ConnectionListModel::DownloadRole).toString(), QString("2 KB"));
        QCOMPARE(row.data(ConnectionListModel::DurationRole).toString(), QString("1:02"));
    }

    void filterMatchesHostRuleAndChain_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("nothing: all") << "" << QStringList{"c", "b", "a"};
        QTest::newRow("host, any case") << "VIDEO" << QStringList{"b"};
        // ":443" matches the port part of every address.
        QTest::newRow("port") << ":443" << QStringList{"c", "b", "a"};
        QTest::newRow("rule") << "match" << QStringList{"c", "b", "a"};
        QTest::newRow("chain") << "hk 01" << QStringList{"c", "b", "a"};
        // "mail." matches both mail hosts but not video.test.
        QTest::newRow("part of a host") << "mail." << QStringList{"c", "a"};
        QTest::newRow("no match") << "nowhere" << QStringList{};
    }
    void filterMatchesHostRuleAndChain() {
        QFETCH(QString, filter);
        QFETCH(QStringList, ids);
        ConnectionListModel model;
        model.apply(
            listOf({"a@1:0/0=mail.example.com", "b@2:0/0=video.test", "c@3:0/0=mail.example.org"}),
            1'700'000'010'000);
        model.setFilter(filter);
        QCOMPARE(idsOf(model), ids);
    }

    void theFilterHoldsForLaterMessages() {
        ConnectionListModel model;
        model.apply(listOf({"a@1:0/0=mail.example.com", "b@2:0/0=video.test"}), 0);
        model.setFilter("mail");
        ChangeLog log(model);
        // A new match goes on top; a new connection that does not match stays out; a hidden
        // one's totals announce nothing.
        model.apply(listOf({"a@1:0/0=mail.example.com", "b@2:9/9=video.test", "c@3:0/0=mail.test",
                            "d@4:0/0=other.test"}),
                    0);
        QCOMPARE(idsOf(model), QStringList({"c", "a"}));
        // Only c is inserted: d does not match, and b's changed totals produce no totals line
        // because b is hidden.
        QCOMPARE(log.lines, QStringList({"insert 0-0", "durations 0-1"}));
        // Clearing the filter shows the whole last message again.
        model.setFilter("");
        QCOMPARE(idsOf(model), QStringList({"d", "c", "b", "a"}));
        // Row 2 is b, showing the totals from the last message even though it was hidden when that
        // message came.
        QCOMPARE(model.entry(2).upload, 9);
    }

    void clearForgetsTheRowsAndTheLastMessage() {
        ConnectionListModel model;
        model.apply(listOf({"a@1:0/0"}), 0);
        model.clear();
        QCOMPARE(model.rowCount(), 0);
        // Because clear also dropped the last message, a new filter has nothing to rebuild from.
        model.setFilter("example");
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestConnectionListModel)
#include "tst_connection_list_model.moc"
