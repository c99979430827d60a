// Subscription URLs and headers as log lines show them: tokens masked, the rest kept.

#include "utils/log_redaction.h"

#include <QtTest>

class TestLogRedaction : public QObject {
    Q_OBJECT

private slots:
    void url_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("logged");
        QTest::newRow("query values")
            << "https://sub.example.com/api/v1/sub?token=abc123&flag=clash"
            << "https://sub.example.com/api/v1/sub?token=***&flag=***";
        QTest::newRow("token in the path")
            << "https://x.example/link/9f8e7d6c5b4a39281706f5e4d3c2b1a0/clash"
            << "https://x.example/link/***/clash";
        QTest::newRow("user info and port") << "http://user:pw@127.0.0.1:8080/s.yaml"
                                            << "http://***@127.0.0.1:8080/s.yaml";
        QTest::newRow("plain path kept") << "http://example.com/configs/clash.yaml"
                                         << "http://example.com/configs/clash.yaml";
        QTest::newRow("long word without digits kept")
            << "http://example.com/subscriptionconfiguration"
            << "http://example.com/subscriptionconfiguration";
        QTest::newRow("file path untouched") << "file:///home/u/a.yaml"
                                             << "file:///home/u/a.yaml";
    }
    void url() {
        QFETCH(QString, input);
        QFETCH(QString, logged);
        QCOMPARE(LogRedaction::url(input), logged);
    }

    void headers() {
        QCOMPARE(LogRedaction::headers(std::nullopt), "null");
        QMap<QString, QString> headers{
            {"User-Agent", "Clash"}, {"Authorization", "Bearer x"}, {"X-Api-Key", "k"}};
        QCOMPARE(LogRedaction::headers(headers),
                 "{Authorization: ***, User-Agent: Clash, X-Api-Key: ***}");
    }
};

QTEST_GUILESS_MAIN(TestLogRedaction)
#include "tst_log_redaction.moc"
