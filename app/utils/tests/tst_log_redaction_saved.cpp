#include "utils/log_redaction.h"

#include <QTest>

class TestLogRedaction : public QObject {
    Q_OBJECT
private slots:
    void urls_data();
    void urls();
    void savedConfig();
};

void TestLogRedaction::urls_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addRow("query values") << "https://sub.example.com/link?token=abc123&flag=clash"
                                  << "https://sub.example.com/link?token=***&flag=***";
    QTest::addRow("token path segment")
        << "https://example.com/api/v1/client/3f2a9c1d8e7b6a5f4e3d2c1b/clash.yaml"
        << "https://example.com/api/v1/client/***/clash.yaml";
    QTest::addRow("user info") << "https://user:pass@example.com/a.yaml" << "https://***@example.com/a.yaml";
    QTest::addRow("plain url kept") << "https://example.com/sub/list.yaml"
                                    << "https://example.com/sub/list.yaml";
    QTest::addRow("long word without digits kept") << "https://example.com/subscriptionfiles/a"
                                                   << "https://example.com/subscriptionfiles/a";
    QTest::addRow("file source kept") << "file:///home/u/a.yaml" << "file:///home/u/a.yaml";
    QTest::addRow("not a url") << "hello" << "hello";
}

void TestLogRedaction::urls() {
    QFETCH(QString, input);
    QTEST(LogRedaction::url(input), "output");
}

void TestLogRedaction::savedConfig() {
    const QString shown = LogRedaction::savedConfig(QStringLiteral(
        "{\"name\":\"sub?token=secret1\",\"sourcePath\":\"https://h/sub?token=secret1\",\"extension\":\"\"}"));
    QVERIFY2(!shown.contains(QStringLiteral("secret1")), qPrintable(shown));
    QVERIFY(shown.contains(QStringLiteral("sub?token=***")));
    QCOMPARE(LogRedaction::queryValues(QStringLiteral("list.yaml")), QStringLiteral("list.yaml"));
}

QTEST_GUILESS_MAIN(TestLogRedaction)
#include "tst_log_redaction_saved.moc"
