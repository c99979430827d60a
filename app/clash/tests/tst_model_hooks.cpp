// The configuration model on its own, with the hooks the engine installs replaced by fakes:
// the check's verdict decides whether a new text becomes the local copy, and a background
// refresh reports the record only when it replaced the copy.

#include "clash/clash_config.h"
#include "utils/tests/test_support.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// Builds a one-node configuration for the named node, for example a socks5 node A plus a select
// group Proxy listing A; with groups false the proxy-groups section is left out, so the model's
// own reading rejects the text with "error config" when no check is installed.
QByteArray document(const QString &node, bool groups = true) {
    QString text = QStringLiteral("proxies:\n"
                                  "  - {name: %1, type: socks5, server: 127.0.0.1, port: 1080}\n")
                       .arg(node);
    if (groups)
        text += "proxy-groups:\n  - {name: Proxy, type: select, proxies: [" + node + "]}\n";
    return text.toUtf8();
}

// An unopenable file yields an empty array, so a fake check that looks for "bad" in it finds
// nothing and passes.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Every group and other permission bit; masking a file's permissions with this gives zero only
// when the owner alone has access.
constexpr QFileDevice::Permissions kOthersAndGroup =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

class TestModelHooks : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all rows: it points ClashConfig's working directory at the temporary dir,
    // so copies and pending files land where the rows can list them, and starts the fake origin.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        const QString dir = m_dir.path();
        ClashConfig::setWorkingDirectoryFunction(
            [dir]() -> QCoro::Task<QString> { co_return dir; });
        m_origin.start();
        // The handler reads m_served when each request arrives, so a row changes what the next
        // fetch receives just by assigning m_served.
        m_origin.handler = [this](const RecordedRequest &) {
            return FakeReply{200, m_served, "text/plain"};
        };
    }
    // Runs after every row, so a hook that captured one row's locals by reference is never called
    // once those locals are gone.
    void cleanup() {
        ClashConfig::setConfigCheckFunction({});
        ClashConfig::setRefreshedFunction({});
    }

    // "none" installs no check; the others answer with that verdict.
    void theCheckDecides_data() {
        // expected is the error loadConfig should return, with nullopt meaning the text was
        // accepted.
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<bool>("groups");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("no check, groups") << "none" << true << std::optional<QString>();
        QTest::newRow("no check, no groups")
            << "none" << false << std::optional<QString>("error config");
        // A passing check accepts even the group-less document that the model alone rejects, so an
        // installed check's verdict replaces the model's own test.
        QTest::newRow("passed") << "pass" << false << std::optional<QString>();
        QTest::newRow("rejected") << "reject" << true << std::optional<QString>("core says no");
        // A rejection without a reason is still a rejection, never an empty error.
        QTest::newRow("rejected, no reason")
            << "mute" << true << std::optional<QString>("error config");
        // An installed check that could not run refuses, whatever the document holds.
        QTest::newRow("no verdict, groups")
            << "silent" << true
            << std::optional<QString>("could not check the configuration: service down");
        QTest::newRow("no verdict, no groups")
            << "silent" << false
            << std::optional<QString>("could not check the configuration: service down");
        QTest::newRow("no verdict, no reason")
            << "silent-mute" << true
            << std::optional<QString>(
                   "could not check the configuration: the check service did not answer");
    }
    // Writes a new source file per row (m_count keeps the names apart, so rows never share a
    // copy), installs a check built from the verdict, then loads and compares the outcome.
    void theCheckDecides() {
        QFETCH(QString, verdict);
        QFETCH(bool, groups);
        QFETCH(std::optional<QString>, expected);
        const QString source = m_dir.filePath(QStringLiteral("source-%1.yaml").arg(++m_count));
        const QByteArray text = document("A", groups);
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        QByteArray checked;
        if (verdict != u"none") {
            // The result's first field is true only for "pass" and its second false for both
            // silent verdicts; the reason is "core says no" for reject, "service down" for silent,
            // and empty for every other verdict.
            ClashConfig::setConfigCheckFunction(
                [&](QString dir, QString fileName) -> QCoro::Task<ConfigTestResult> {
                    // The check reads the new text before it becomes the copy.
                    checked = readFile(dir + u'/' + fileName);
                    const bool silent = verdict.startsWith(u"silent");
                    co_return ConfigTestResult{verdict == u"pass", !silent,
                                               verdict == u"reject"   ? "core says no"
                                               : verdict == u"silent" ? "service down"
                                                                      : ""};
                });
        }
        auto config = ClashConfig::fromFile(source);
        // runTask drives the coroutine to completion before its result is compared.
        QCOMPARE(runTask(config->loadConfig()), expected);
        // The check saw exactly the source bytes, so what was judged is what would become the
        // copy.
        if (verdict != u"none")
            QCOMPARE(checked, text);
        const QString copy = runTask(config->getLocalPath());
        // The copy exists only after acceptance; a refused text leaves none behind.
        QCOMPARE(QFile::exists(copy), !expected.has_value());
        // Whatever the outcome, no staging file named *.pending.yaml may remain in the directory.
        QVERIFY(QDir(m_dir.path()).entryList({"*.pending.yaml"}, QDir::Files).isEmpty());
        // The copy holds the subscription's passwords: no one but its owner reads it.
        if (!expected)
            QCOMPARE(QFile::permissions(copy) & kOthersAndGroup, QFileDevice::Permissions());
    }

    void refreshReportsOnlyAReplacedCopy_data() {
        // refreshed is what the origin serves on the second load; reported says whether the
        // refreshed hook must fire.
        QTest::addColumn<QByteArray>("refreshed");
        QTest::addColumn<bool>("reported");
        QTest::newRow("changed") << document("B") << true;
        QTest::newRow("identical") << document("A") << false;
        QTest::newRow("rejected") << document("bad") << false;
    }
    void refreshReportsOnlyAReplacedCopy() {
        QFETCH(QByteArray, refreshed);
        QFETCH(bool, reported);
        // The fake check fails any text containing "bad", so document("bad") is refused while A
        // and B pass.
        ClashConfig::setConfigCheckFunction(
            [](QString dir, QString fileName) -> QCoro::Task<ConfigTestResult> {
                const bool bad = readFile(dir + u'/' + fileName).contains("bad");
                co_return ConfigTestResult{!bad, true, bad ? "core says no" : ""};
            });
        QList<ClashConfigPtr> reports;
        // Collects every record the model reports as refreshed.
        ClashConfig::setRefreshedFunction([&](ClashConfigPtr config) -> QCoro::Task<void> {
            reports << config;
            co_return;
        });
        m_served = document("A");
        auto config = ClashConfig::create(m_origin.url(QStringLiteral("/sub/%1").arg(++m_count)));
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        QVERIFY(reports.isEmpty()); // a first fetch is no refresh

        m_served = refreshed;
        const int fetches = m_origin.requests.size();
        // With true, loadConfig returns without waiting for the new fetch, which is why the test
        // then watches the origin's request count.
        QCOMPARE(runTask(config->loadConfig(std::nullopt, true)), std::nullopt);
        // The refresh must have reached the origin before its outcome is judged.
        QVERIFY(waitUntil([&] { return m_origin.requests.size() > fetches; }));
        if (reported) {
            QVERIFY(waitUntil([&] { return !reports.isEmpty(); }));
            QCOMPARE(reports, QList<ClashConfigPtr>{config});
            // Only a replacement updates the record's proxies; otherwise they still come from
            // document A.
            QCOMPARE(config->proxies.first()->name(), "B");
        } else {
            // With nothing to wait for, a fixed 200 ms pause gives a wrongful report time to show
            // up.
            QTest::qWait(200);
            QVERIFY(reports.isEmpty());
            QCOMPARE(config->proxies.first()->name(), "A");
        }
    }

    // A fetch asked for is made even when a copy exists, and only a text that reads and passes
    // replaces the copy and the record's content.
    void fetchWaitsForTheSource_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("changed") << 200 << document("B") << true;
        QTest::newRow("source fails") << 503 << document("B") << false;
        // Valid YAML, but a list rather than a mapping, so it does not read as a configuration.
        QTest::newRow("not a configuration") << 200 << QByteArray("- just\n- a list\n") << false;
        QTest::newRow("core rejects") << 200 << document("bad") << false;
    }
    // Installs its own handler so replyStatus can switch the status per row, then puts the shared
    // handler back at the end.
    void fetchWaitsForTheSource() {
        QFETCH(int, status);
        QFETCH(QByteArray, served);
        QFETCH(bool, replaced);
        ClashConfig::setConfigCheckFunction(
            [](QString dir, QString fileName) -> QCoro::Task<ConfigTestResult> {
                const bool bad = readFile(dir + u'/' + fileName).contains("bad");
                co_return ConfigTestResult{!bad, true, bad ? "core says no" : ""};
            });
        int replyStatus = 200;
        m_origin.handler = [&](const RecordedRequest &) {
            return FakeReply{replyStatus, m_served, "text/plain"};
        };
        m_served = document("A");
        auto config = ClashConfig::create(m_origin.url(QStringLiteral("/fetch/%1").arg(++m_count)));
        QCOMPARE(runTask(config->loadConfig()), std::nullopt);
        const QString copy = runTask(config->getLocalPath());

        replyStatus = status;
        m_served = served;
        const int fetches = m_origin.requests.size();
        // fetchConfig fetches although the copy from the first load exists; result holds an error
        // whenever the text was not taken.
        const std::optional<QString> result = runTask(config->fetchConfig());
        // Each fetchConfig call makes exactly one request.
        QCOMPARE(m_origin.requests.size(), fetches + 1);
        QCOMPARE(!result.has_value(), replaced);
        // A refused text leaves the copy byte for byte as document A.
        QCOMPARE(readFile(copy), replaced ? served : document("A"));
        QCOMPARE(config->proxies.first()->name(), replaced ? "B" : "A");
        QVERIFY(QDir(m_dir.path()).entryList({"*.pending.yaml"}, QDir::Files).isEmpty());
        m_origin.handler = [this](const RecordedRequest &) {
            return FakeReply{200, m_served, "text/plain"};
        };
    }

private:
    // Working directory for every row, removed with the test object.
    QTemporaryDir m_dir;
    // Fake HTTP origin; requests records every request it received.
    FakeHttpService m_origin;
    QByteArray m_served;
    // Numbers each row's file and URL path so rows never collide.
    int m_count = 0;
};

QTEST_GUILESS_MAIN(TestModelHooks)
#include "tst_model_hooks.moc"
