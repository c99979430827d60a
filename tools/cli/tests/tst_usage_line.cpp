// The subscription details as `orvanta-cli list` prints them after a configuration.

#include "config_summary.h"

#include "shell/localisation/s.h"

#include <QtTest>

class TestUsageLine : public QObject {
    Q_OBJECT

private slots:
    void usageLine_data() {
        QTest::addColumn<QByteArray>("userInfo");
        QTest::addColumn<QString>("line");
        // A fixed "now" is both passed to subscriptionUsageLine and used to build the expiry rows,
        // so they do not depend on the clock.
        const qint64 now = 1700000000;
        const QString expires =
            QStringLiteral("到期 ") +
            QDateTime::fromSecsSinceEpoch(now + 86400 * 30).toString(QStringLiteral("yyyy-MM-dd"));
        // Empty user info yields an empty line.
        QTest::newRow("nothing known") << QByteArray() << QString();
        // Upload and download add up to the used amount: 1073741824 + 1073741824 bytes shows as "2
        // GB", and 107374182400 as "100 GB", so units step by 1024.
        QTest::newRow("used of total")
            << QByteArray("upload=1073741824; download=1073741824; total=107374182400")
            << QStringLiteral("2 GB / 100 GB");
        // Without a total, only the used amount appears: 1536 bytes shows as "1.5 KB".
        QTest::newRow("no total") << QByteArray("download=1536") << QStringLiteral("1.5 KB");
        QTest::newRow("with a future end")
            << ("total=1024; expire=" + QByteArray::number(now + 86400 * 30))
            << QStringLiteral("0 B / 1 KB  ") + expires;
        // An expiry one second before "now" already counts as expired.
        QTest::newRow("expired") << ("expire=" + QByteArray::number(now - 1))
                                 << QStringLiteral("已过期");
    }
    void usageLine() {
        QFETCH(QByteArray, userInfo);
        QFETCH(QString, line);
        SubscriptionInfo info;
        info.parseUserInfo(userInfo);
        // No catalogue is loaded beforehand, as in the command line.
        QCOMPARE(subscriptionUsageLine(info, QDateTime::fromSecsSinceEpoch(1700000000)), line);
    }
};

QTEST_GUILESS_MAIN(TestUsageLine)
#include "tst_usage_line.moc"
