// The core binding over an in-test delay service: latency tests with their retry policy,
// configuration checks with their four outcomes, and where the library is looked for.

#include "engine/delay_model.h"
#include "engine/ffi_clash_helper.h"
#include "engine/loopback_http.h"
#include "engine/retry_utils.h"
#include "utils/tests/test_support.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

// Tests the core binding with no native library, against an in-process fake delay service.
// initTestCase points the binding at that service and at an empty resource folder, and init clears
// the recorded requests and resets the retry wait unit before each test. Each test puts a handler
// on m_service that chooses the reply, calls a binding method through runTask or driveTask, and
// then checks both the result and the requests the service recorded. Data-driven cases cover the
// library folder choice, DelayModel parsing, config-check outcomes and raw loopback reply parsing.
// The other tests time the retry waits and check how overlapping and parallel latency tests
// behave.
class TestFfiClashHelper : public QObject {
    Q_OBJECT

private slots:
    // The resource variable is set first, so libraryPath, checked below, builds its paths under
    // this empty temporary folder, where no library can be found.
    void initTestCase() {
        // No library anywhere: the binding must cope and skip the native calls.
        qputenv("ORVANTA_PLUGIN_RESOURCES", m_emptyResources.path().toUtf8());
        // The service is started before its address is handed to the binding. Every latency and
        // check request in the later tests goes to this address.
        m_service.start();
        FFIClashHelper::setListenAddress(m_service.address());
    }
    // QtTest runs init before every test function, so request counts start from zero and a test
    // that shrinks the wait unit does not slow down or speed up the next one.
    void init() {
        m_service.requests.clear();
        // A unit of 1000 ms is the baseline that retryWaitsTwoThenEightSeconds times against.
        // Tests that need shorter waits set their own unit.
        RetryUtils::waitUnit() = std::chrono::milliseconds(1000);
    }

    void libraryPath_data() {
        QTest::addColumn<QString>("architecture");
        QTest::addColumn<QString>("folder");
        // Only the exact text "arm64" selects the arm64 folder. Any other text, including "ARM64"
        // and "aarch64", falls back to x64.
        QTest::newRow("x86_64") << "x86_64"
                                << "/x64/";
        QTest::newRow("arm64") << "arm64"
                               << "/arm64/";
        QTest::newRow("only the exact text picks arm64") << "ARM64"
                                                         << "/x64/";
        QTest::newRow("aarch64 is not arm64") << "aarch64"
                                              << "/x64/";
    }
    void libraryPath() {
        QFETCH(QString, architecture);
        QFETCH(QString, folder);
        // The expected path is the resource folder, then the architecture folder, then the fixed
        // library name, for example "<tmp>/arm64/libClashMobile.so".
        QCOMPARE(FFIClashHelper::libraryPath(architecture),
                 m_emptyResources.path() + folder + "libClashMobile.so");
    }

    // With no library loaded, startClashServer still completes: bindings stays null, and both the
    // code and the error are logged as null.
    void startWithoutLibraryLogsNull() {
        LogCapture log;
        runTask(FFIClashHelper::getInstance()->startClashServer("a.yaml", "/tmp"));
        log.restore();
        QVERIFY(!FFIClashHelper::getInstance()->bindings);
        QVERIFY(log.text().contains("clash server启动结果code : null"));
        QVERIFY(log.text().contains("clash server启动错误信息 : null"));
        // This points the binding back at the fake service after the start attempt, so later tests
        // reach m_service whatever the start did with the address.
        FFIClashHelper::setListenAddress(m_service.address());
    }

    void delayModel_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("text");
        // A delay may be an integer or a real number, and missing fields print as null. A delay
        // given as text, or a proxy given as a number, makes fromJson throw std::invalid_argument.
        QTest::newRow("all") << QByteArray("{\"proxy\":\"p\",\"status\":\"ok\",\"delay\":12}")
                             << true << "DelayModel{proxy: p, status: ok, delay: 12}";
        QTest::newRow("real delay") << QByteArray("{\"delay\":12.5}") << true
                                    << "DelayModel{proxy: null, status: null, delay: 12.5}";
        QTest::newRow("delay as text") << QByteArray("{\"delay\":\"12\"}") << false << "";
        QTest::newRow("proxy as number") << QByteArray("{\"proxy\":3}") << false << "";
    }
    void delayModel() {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QFETCH(QString, text);
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, DelayModel::fromJson(object));
            return;
        }
        const DelayModel model = DelayModel::fromJson(object);
        QCOMPARE(model.toString(), text);
        // The round trip through toJson must give the same text, so toJson has to keep every field
        // and its type.
        QCOMPARE(DelayModel::fromJson(model.toJson()).toString(), text);
    }

    void testConfigOutcomes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("responded");
        QTest::addColumn<QString>("error");
        // Only 200 and 204 count as success. responded is false only for the body that is not
        // JSON, and every failure carries a non-empty error.
        QTest::newRow("200") << 200 << QByteArray("{}") << true << true << "";
        QTest::newRow("204") << 204 << QByteArray() << true << true << "";
        // A failure always says why: callers read an empty error as success.
        QTest::newRow("201 is no verdict of success")
            << 201 << QByteArray("{}") << false << true << "好像不是正确的配置文件";
        QTest::newRow("400 with error")
            << 400 << QByteArray("{\"error\":\"bad rule\"}") << false << true << "bad rule";
        QTest::newRow("400 with empty error")
            << 400 << QByteArray("{\"error\":\"\"}") << false << true << "好像不是正确的配置文件";
        QTest::newRow("400 without error")
            << 400 << QByteArray("{}") << false << true << "好像不是正确的配置文件";
        QTest::newRow("500 no JSON")
            << 500 << QByteArray("oops") << false << false << "解析返回数据出错";
    }
    void testConfigOutcomes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(bool, responded);
        QFETCH(QString, error);
        // The handler captures status and body by reference. This holds only because both outlive
        // the runTask call below.
        m_service.handler = [&](const RecordedRequest &) { return FakeReply{status, body}; };
        const ConfigTestResult result =
            runTask(FFIClashHelper::getInstance()->testConfig("/work dir", "a&b.yaml"));
        QCOMPARE(result.success, success);
        QCOMPARE(result.responded, responded);
        QCOMPARE(result.error, error);
        QCOMPARE(m_service.requests.size(), 1);
        const RecordedRequest &request = m_service.requests.first();
        QCOMPARE(request.method, "PUT");
        QCOMPARE(request.path, "/check-config");
        // The path survives as one query value and is in the body as well.
        QCOMPARE(request.query.queryItemValue("path", QUrl::FullyDecoded), "/work dir/a&b.yaml");
        QCOMPARE(QJsonDocument::fromJson(request.body).object().value("path").toString(),
                 "/work dir/a&b.yaml");
    }

    void testConfigUnreachable() {
        FFIClashHelper::setListenAddress(refusingAddress());
        const ConfigTestResult result =
            runTask(FFIClashHelper::getInstance()->testConfig("/tmp", "a.yaml"));
        // The address is restored before the assertions, because a failing QCOMPARE returns at
        // once and would leave later tests talking to the refusing address.
        FFIClashHelper::setListenAddress(m_service.address());
        QCOMPARE(result.success, false);
        QCOMPARE(result.responded, false);
        QCOMPARE(result.error, "网络出错");
    }

    void latencyNameIsOneQueryValue_data() {
        QTest::addColumn<QString>("name");
        // The names carry characters that mean something in a URL (&, #, +, =, %) as well as
        // non-ASCII text.
        QTest::newRow("plain") << "HK 01";
        QTest::newRow("ampersand") << "A&B";
        QTest::newRow("hash") << "node#2";
        QTest::newRow("plus") << "a+b";
        QTest::newRow("equals and percent") << "x=1%";
        QTest::newRow("marked emoji") << "【flag-hk【香港";
    }
    void latencyNameIsOneQueryValue() {
        QFETCH(QString, name);
        // The handler uses the decoded name it received as the result key, so the result key
        // matches the name only if encoding and decoding round-trip.
        m_service.handler = [&](const RecordedRequest &request) {
            const QString received = request.query.queryItemValue("name", QUrl::FullyDecoded);
            QJsonObject entry{{"proxy", received}, {"status", "ok"}, {"delay", 42}};
            return FakeReply{
                200, QJsonDocument(QJsonObject{{"data", QJsonObject{{received, entry}}}}).toJson()};
        };
        const auto result = runTask(FFIClashHelper::getInstance()->testProxy(name));
        QCOMPARE(m_service.requests.size(), 1);
        const RecordedRequest &request = m_service.requests.first();
        QCOMPARE(request.path, "/delay");
        QCOMPARE(request.query.queryItemValue("name", QUrl::FullyDecoded), name);
        // The timeout is always "3s" and the url parameter always comes from latencyTestUrl,
        // whatever the node.
        QCOMPARE(request.query.queryItemValue("timeout"), "3s");
        QCOMPARE(request.query.queryItemValue("url", QUrl::FullyDecoded),
                 FFIClashHelper::latencyTestUrl());
        // A name containing '+' must reach the raw query percent-encoded, because a bare '+' in a
        // query may be read as a space.
        QVERIFY(!request.rawQuery.contains('+') || !name.contains('+'));
        QCOMPARE(result.keys(), QStringList{name});
        QCOMPARE(result.value(name).delay, 42.0);
    }

    // The service always answers 500, so the binding makes three attempts. With the unit of 1000
    // ms, the waits between them come to about 2 s and 8 s.
    void retryWaitsTwoThenEightSeconds() {
        QList<qint64> arrivals;
        QElapsedTimer clock;
        clock.start();
        m_service.handler = [&](const RecordedRequest &) {
            arrivals << clock.elapsed();
            return FakeReply{500, "{}"};
        };
        LogCapture log;
        const auto result = runTask(FFIClashHelper::getInstance()->testProxy("slow"), 20000);
        log.restore();
        // After the last failed attempt the result is an empty map, not an exception.
        QVERIFY(result.isEmpty());
        QCOMPARE(arrivals.size(), 3);
        const qint64 first = arrivals[1] - arrivals[0];
        const qint64 second = arrivals[2] - arrivals[1];
        // Measured where the requests arrive, so a late send of one attempt shortens the
        // next interval: the bounds allow for that, the sum does not.
        QVERIFY2(first >= 1800 && first < 4000, qPrintable(QString::number(first)));
        QVERIFY2(second >= 7000 && second < 10500, qPrintable(QString::number(second)));
        // The whole test holds both waits, whatever the delays of sending.
        QVERIFY2(clock.elapsed() >= 10000, qPrintable(QString::number(clock.elapsed())));
        // The failure message is logged once per attempt (three times), "retrying" twice, and the
        // final "last time" line once, with the count 3.
        QCOMPARE(log.count("测速失败,等待重试"), 3);
        QCOMPARE(log.count("time(s), retrying"), 2);
        QCOMPARE(log.count("time(s), last time"), 1);
        QVERIFY(log.text().contains("for 3 time(s), last time"));
    }

    void retrySucceedsOnSecondAttempt() {
        // With a unit of 20 ms the single retry takes a fraction of a second, since only the
        // second attempt succeeds.
        RetryUtils::waitUnit() = std::chrono::milliseconds(20);
        int calls = 0;
        m_service.handler = [&](const RecordedRequest &) {
            if (++calls == 1)
                return FakeReply{500, "{}"};
            return FakeReply{200, "{\"data\":{\"n\":{\"delay\":80}}}"};
        };
        LogCapture log;
        const auto result = runTask(FFIClashHelper::getInstance()->testProxy("n"));
        log.restore();
        QCOMPARE(result.value("n").delay, 80.0);
        // The key is the request URL, percent-encoding and all, written out unchanged.
        QVERIFY(log.text().contains("manage to run " + FFIClashHelper::delayUrl("n").toString() +
                                    " for 2 time(s)"));
        // Two encoded slashes in the log show that the url parameter appears percent-encoded in
        // the key, not decoded.
        QVERIFY(log.text().contains("%2F%2F"));
    }

    // Two tests of the same node overlap: the newer one starts 50 ms after the older one's first
    // request. The older gives up after two attempts, while the newer makes all three, so the
    // service sees 2 + 3 requests.
    void overlappingRetriesOlderGivesUp() {
        // Unit 100 ms: waits of 200 and 800 ms keep the same order of events as 2 s and 8 s.
        RetryUtils::waitUnit() = std::chrono::milliseconds(100);
        m_service.handler = [](const RecordedRequest &) { return FakeReply{500, "{}"}; };
        LogCapture log;
        auto older = std::make_shared<TaskState<QMap<QString, DelayModel>>>();
        auto newer = std::make_shared<TaskState<QMap<QString, DelayModel>>>();
        // driveTask runs each test in the background and records into its shared state, so the
        // second test can start while the first is still pending.
        auto olderTask = driveTask(FFIClashHelper::getInstance()->testProxy("same"), older);
        QVERIFY(waitUntil([&] { return m_service.requests.size() == 1; }));
        QTest::qWait(50);
        auto newerTask = driveTask(FFIClashHelper::getInstance()->testProxy("same"), newer);
        QVERIFY(waitUntil([&] { return older->done; }, 5000));
        // The newer test must still be running when the older one finishes, which shows it is the
        // older test that yields.
        QVERIFY(!newer->done);
        QVERIFY(older->value->isEmpty());
        QVERIFY(log.text().contains("for 2 time(s), and canceled by new retries"));
        QVERIFY(waitUntil([&] { return newer->done; }, 5000));
        log.restore();
        QVERIFY(newer->value->isEmpty());
        QCOMPARE(log.count("canceled by new retries"), 1);
        QCOMPARE(log.count("for 3 time(s), last time"), 1);
        QCOMPARE(m_service.requests.size(), 2 + 3);
    }

    void latencyTestsAreAllInFlightTogether() {
        // Each node answers only after its own test; none may wait for another's turn.
        m_service.handler = [](const RecordedRequest &request) {
            const QString name = request.query.queryItemValue("name");
            return FakeReply{200, "{\"data\":{\"" + name.toUtf8() + "\":{\"delay\":300}}}",
                             "application/json", false, 1500};
        };
        // Forty tests are started without awaiting any of them, each under its own node name.
        constexpr int kTests = 40;
        QList<std::shared_ptr<TaskState<QMap<QString, DelayModel>>>> states;
        std::vector<QCoro::Task<void>> tasks;
        for (int i = 0; i < kTests; ++i) {
            states << std::make_shared<TaskState<QMap<QString, DelayModel>>>();
            tasks.push_back(driveTask(FFIClashHelper::getInstance()->testProxy(
                                   QStringLiteral("node%1").arg(i)),
                               states.last()));
        }
        // All 40 requests must arrive within 1200 ms while none has finished. Sent one at a time,
        // each would have to wait for the 1500 ms reply before it.
        QVERIFY(waitUntil([&] { return m_service.requests.size() == kTests; }, 1200));
        QVERIFY(std::none_of(states.begin(), states.end(), [](const auto &s) { return s->done; }));
        QVERIFY(waitUntil([&] {
            return std::all_of(states.begin(), states.end(), [](const auto &s) { return s->done; });
        }, 5000));
        // One node is spot-checked to confirm each result is parsed from that node's own reply.
        QCOMPARE(states[7]->value->value("node7").delay, 300.0);
    }

    void loopbackReplyParsing_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("replied");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // This head declares Content-Length 4. Rows that reuse it differ only in how much of the
        // body has arrived.
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
        QTest::newRow("whole by length") << head + "abcd" << false << true << true << 200
                                         << QByteArray("abcd");
        QTest::newRow("body still coming") << head + "ab" << false << false << false << 0
                                           << QByteArray();
        QTest::newRow("head still coming") << QByteArray("HTTP/1.1 200 OK\r\nConte") << false
                                           << false << false << 0 << QByteArray();
        QTest::newRow("no length: until closed")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n{}") << false << false << false << 0
            << QByteArray();
        QTest::newRow("no length, closed")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n{}") << true << true << true << 200
            << QByteArray("{}");
        QTest::newRow("error status") << QByteArray("HTTP/1.1 500 Oops\r\ncontent-length: 2\r\n\r\n{}")
                                      << false << true << true << 500 << QByteArray("{}");
        // If the connection closes before a full head, the result is complete but marks no reply.
        // A status line that is not HTTP gives that result at once, without waiting for more
        // bytes.
        QTest::newRow("closed before a head") << QByteArray("HTTP/1.1 2") << true << true << false
                                              << 0 << QByteArray();
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0\r\n\r\n") << false << true << false
                                  << 0 << QByteArray();
    }

    void loopbackReplyParsing() {
        QFETCH(QByteArray, data);
        QFETCH(bool, closed);
        QFETCH(bool, whole);
        QFETCH(bool, replied);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const auto reply = LoopbackHttp::parseReply(data, closed);
        // parseReply returns nothing while more bytes are still needed. Without a Content-Length,
        // the body ends only when the connection closes.
        QCOMPARE(reply.has_value(), whole);
        if (!reply)
            return;
        QCOMPARE(reply->replied, replied);
        QCOMPARE(reply->status, status);
        QCOMPARE(reply->body, body);
        // errorText is empty exactly when a 200 reply was parsed. Error statuses and missing
        // replies always carry text.
        QCOMPARE(reply->errorText.isEmpty(), replied && status == 200);
    }

private:
    // The temporary folder stays empty for the whole run and is removed with the test object.
    QTemporaryDir m_emptyResources;
    // The fake service keeps every request it receives. Each test replaces its handler, and init
    // clears its request list.
    FakeHttpService m_service;
};

QTEST_GUILESS_MAIN(TestFfiClashHelper)
#include "tst_ffi_clash_helper.moc"
