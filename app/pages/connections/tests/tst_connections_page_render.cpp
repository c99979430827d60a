// The connections page rendered offscreen against a fake controller feeding a few connections,
// and the notice it shows when no core answers. The PNGs are written next to the binary.

#include "engine/controller_client.h"
#include "engine/core_feed.h"
#include "pages/connections/connections_controller.h"
#include "pages/tests/quick_item_search.h"
#include "shell/frame/units.h"
#include "shell/localisation/s.h"
#include "utils/http_client.h"
#include "utils/tests/test_support.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

namespace {
/// A controller's "/connections" WebSocket that sends `message` to every client once a second.
class FakeConnectionsSocket : public QObject {
public:
    // Listens on an ephemeral loopback port without TLS. Each new client is parented to this
    // object and sent the message once, as text, when it connects.
    explicit FakeConnectionsSocket(QByteArray message)
        : m_server("fake core", QWebSocketServer::NonSecureMode), m_message(std::move(message)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            // The loop takes every pending connection, because one newConnection signal may stand
            // for several clients.
            while (QWebSocket *client = m_server.nextPendingConnection()) {
                client->setParent(this);
                client->sendTextMessage(QString::fromUtf8(m_message));
            }
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QWebSocketServer m_server;
    QByteArray m_message;
};

QJsonObject connection(const QString &id, qint64 ageMs, const QString &host, const QString &network,
                       const QString &rule, const QString &payload, const QJsonArray &chains,
                       qint64 up, qint64 down) {
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - ageMs;
    return QJsonObject{
        {"id", id},
        {"metadata", QJsonObject{{"network", network},
                                 {"host", host},
                                 {"destinationIP", "203.0.113.7"},
                                 {"destinationPort", "443"}}},
        {"upload", up},
        {"download", down},
        {"start", QDateTime::fromMSecsSinceEpoch(start, Qt::UTC).toString(Qt::ISODateWithMs)},
        {"chains", chains},
        {"rule", rule},
        {"rulePayload", payload},
    };
}
} // namespace

class TestConnectionsPageRender : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        S::load(QLocale(QStringLiteral("zh_CN")));
        // The width matches the 390-pixel view used below.
        Units::instance()->setWindowWidth(390);
    }

    void listRenders() {
        // The three entries are a domain rule over two chain links, a UDP entry with an empty host
        // on DIRECT alone, and a long host with three links and large totals.
        const QJsonArray connections{
            connection("6f1c2a9e-1", 4'000, "www.example.com", "tcp", "DomainSuffix", "example.com",
                       {"🇭🇰 HK 01", "🚀 Proxy"}, 18'432, 2'411'724),
            connection("0b7d4e21-2", 65'000, "", "udp", "GeoIP", "CN", {"DIRECT"}, 1'200, 3'400),
            connection("93aa01f7-3", 3'725'000, "a-rather-long-host-name.cdn.example.net", "tcp",
                       "Match", "", {"JP 01", "🐟 Fallback", "🚀 Proxy"}, 98'304'000, 1'288'490'188),
        };
        // Zero totals plus the three connections, as compact JSON, sent as one text frame to each
        // client.
        FakeConnectionsSocket core(
            QJsonDocument(
                QJsonObject{{"downloadTotal", 0}, {"uploadTotal", 0}, {"connections", connections}})
                .toJson(QJsonDocument::Compact));
        HttpClient http;
        // The controller gets this client explicitly, so it reads the fake socket and no core is
        // involved.
        ControllerClient client(http, [] { return ClashConfigPtr(); });
        client.setCoreAddress(core.address());
        ConnectionsController controller(&client);

        QQuickView view;
        QStringList warnings;
        // Every QML warning is collected so the load check and the final check can print them.
        connect(view.engine(), &QQmlEngine::warnings, this, [&](const QList<QQmlError> &list) {
            for (const QQmlError &error : list)
                warnings << error.toString();
        });
        // The initial properties are set before setSource so the root object has its controller
        // when it is created.
        view.setInitialProperties({{"controller", QVariant::fromValue(&controller)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(390, 600);
        view.setSource(QUrl("qrc:/Orvanta/ConnectionsPage.qml"));
        QVERIFY2(view.status() == QQuickView::Ready, qPrintable(warnings.join('\n')));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        QVERIFY(waitUntil([&] { return controller.connections()->rowCount() == 3; }));
        const S &s = S::current();
        // The last string shows rule "DomainSuffix" with payload "example.com" rendered as
        // DOMAIN-SUFFIX(example.com). The chain ["🇭🇰 HK 01", "🚀 Proxy"] appears reversed, as "🚀
        // Proxy → 🇭🇰 HK 01". The host row and the empty-host row show their address with port 443.
        for (const QString &text : {s.connections(), s.connectionsCloseAll(),
                                    QString("www.example.com:443"), QString("203.0.113.7:443"),
                                    QString("DOMAIN-SUFFIX(example.com)  ·  🚀 Proxy → 🇭🇰 HK 01")})
            QVERIFY2(waitUntil([&] { return textItem(view.contentItem(), text); }),
                     qPrintable(text));
        // Newest first: the connection of four seconds ago heads the list.
        QCOMPARE(controller.connections()->entry(0).id, QString("6f1c2a9e-1"));
        QVERIFY(!textItem(view.contentItem(), s.coreNotRunning()));
        // The page gets 100 ms before the window is grabbed.
        QTest::qWait(100);
        QVERIFY(view.grabWindow().save(QCoreApplication::applicationDirPath() +
                                       "/screen-ConnectionsPage.png"));

        // The filter narrows the rows the page shows.
        controller.setFilter("CDN.example");
        QVERIFY(waitUntil([&] {
            return !textItem(view.contentItem(), "www.example.com:443") &&
                   textItem(view.contentItem(), "a-rather-long-host-name.cdn.example.net:443");
        }));
        // The warnings are checked last, so this check also covers any raised while filtering.
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    // The page retries every few seconds while no core runs: the reason is logged once per
    // outage, not once per attempt.
    void aRetriedFeedLogsItsFailureOnce() {
        LogCapture log;
        const QString address = refusingAddress();
        QPointer<QWebSocket> socket;
        // The CoreFeed is built directly over an address that refuses connections, and its message
        // handler does nothing.
        CoreFeed feed(
            QStringLiteral("/connections"), QStringLiteral("connections"), socket,
            [&](const QString &path) { return QNetworkRequest(QUrl("ws://" + address + path)); },
            [](const QJsonObject &, std::chrono::milliseconds) {});
        int lost = 0;
        // Each loss increments the count and reopens the feed with no delay while the count is
        // below 3. That gives exactly three attempts, and the third loss ends the chain.
        connect(&feed, &CoreFeed::lost, &feed, [&] {
            if (++lost < 3)
                feed.open(std::chrono::milliseconds(0));
        });
        feed.open(std::chrono::milliseconds(0));
        QVERIFY(waitUntil([&] { return lost == 3; }));
        // Three failed attempts must leave the failure line in the log once.
        QCOMPARE(log.count(QStringLiteral("failed to get connections from clash")), 1);
    }

    void noCoreIsSaid() {
        HttpClient http;
        ControllerClient client(http, [] { return ClashConfigPtr(); });
        // With a refusing address, the controller never finds a running core.
        client.setCoreAddress(refusingAddress());
        ConnectionsController controller(&client);

        QQuickView view;
        view.setInitialProperties({{"controller", QVariant::fromValue(&controller)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(390, 600);
        view.setSource(QUrl("qrc:/Orvanta/ConnectionsPage.qml"));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QString notice = S::current().coreNotRunning();
        QVERIFY(waitUntil([&] { return textItem(view.contentItem(), notice); }));
        QVERIFY(!controller.coreRunning());
        // The search checks both the object name and visibility, so a close-all button that exists
        // but is hidden still passes.
        QVERIFY(!findItem(view.contentItem(), [](QQuickItem *item) {
            return item->objectName() == "connectionsCloseAll" && item->isVisible();
        }));
        QVERIFY(view.grabWindow().save(QCoreApplication::applicationDirPath() +
                                       "/screen-ConnectionsPage-no-core.png"));
    }
};

QTEST_MAIN(TestConnectionsPageRender)
#include "tst_connections_page_render.moc"
