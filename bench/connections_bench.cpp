// The connections page with thousands of live connections: the list must scroll without a
// frame over 16 ms while the core's list arrives every second.
//
//   bench-connections [SECONDS] [COUNT]
//
// A fake controller on its own thread sends COUNT connections (default 5,000) over the
// "/connections" WebSocket every second, with changing totals and about 1 % of them replaced
// (gone, and new ones at the top). The page, with its controller, feed and model as in the app,
// is rendered offscreen at 480×960 while its list scrolls by 40 px every 16 ms; the run lasts
// SECONDS (default 20), the first 3 are not counted. With COUNT 0 it measures the floor: the
// cost of a frame of the same page with an empty list.
//
// Prints one JSON line: frame time (window's afterAnimating to frameSwapped: polish,
// synchronisation, rendering) max and p99, in wall-clock time and in the window thread's own
// CPU time (on a shared machine the two part where other processes take the core away), the
// longest stall of the window's thread (how late a
// 4 ms timer fired), and the cost of merging one message into a model (a second model fed the
// same lists, timed around apply). Run with QT_QPA_PLATFORM=offscreen and a throw-away HOME.
#include "engine/controller_client.h"
#include "pages/connections/connections_controller.h"
#include "shell/frame/units.h"
#include "shell/localisation/s.h"
#include "utils/http_client.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

/// The controller's "/connections" stream with a population of connections that lives on.
class FakeConnectionsCore : public QObject {
public:
    explicit FakeConnectionsCore(int count) : m_count(count) {}

    /// Runs on the fake core's thread.
    void start() {
        m_server = new QWebSocketServer("bench core", QWebSocketServer::NonSecureMode, this);
        m_server->listen(QHostAddress::LocalHost, 0);
        port = m_server->serverPort();
        connect(m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *client = m_server->nextPendingConnection()) {
                client->setParent(this);
                m_clients.append(client);
                client->sendTextMessage(message());
            }
        });
        for (int i = 0; i < m_count; ++i)
            add(QDateTime::currentMSecsSinceEpoch() - qint64(m_count - i) * 10);
        auto *tick = new QTimer(this);
        connect(tick, &QTimer::timeout, this, [this] {
            step();
            const QString text = message();
            for (QWebSocket *client : m_clients)
                client->sendTextMessage(text);
        });
        tick->start(1000);
    }

    std::atomic<quint16> port{0};

private:
    struct Fake {
        QString id;
        QString host;
        qint64 start;
        qint64 up;
        qint64 down;
        int kind;
    };

    void add(qint64 start) {
        const int n = m_next++;
        m_live.push_back({QStringLiteral("%1-4a1b-4c2d-8e3f-%2")
                              .arg(n, 8, 16, QLatin1Char('0'))
                              .arg(n * 7919, 12, 16, QLatin1Char('0')),
                          QStringLiteral("host-%1.cdn%2.example.com").arg(n).arg(n % 17), start, 0,
                          0, n % 4});
    }

    void step() {
        QRandomGenerator &random = *QRandomGenerator::global();
        for (Fake &fake : m_live)
            if (random.bounded(2) == 0) {
                fake.up += random.bounded(4096);
                fake.down += random.bounded(65536);
            }
        const int replaced = m_count / 100;
        for (int i = 0; i < replaced && !m_live.empty(); ++i)
            m_live.erase(m_live.begin() + random.bounded(int(m_live.size())));
        for (int i = 0; i < replaced; ++i)
            add(QDateTime::currentMSecsSinceEpoch());
    }

    QString message() const {
        static const char *rules[] = {"DomainSuffix", "Match", "GeoIP", "IPCIDR"};
        static const char *payloads[] = {"example.com", "", "CN", "10.0.0.0/8"};
        QJsonArray connections;
        for (const Fake &fake : m_live)
            connections.append(QJsonObject{
                {"id", fake.id},
                {"metadata", QJsonObject{{"network", fake.kind == 3 ? "udp" : "tcp"},
                                         {"type", "HTTP Connect"},
                                         {"sourceIP", "127.0.0.1"},
                                         {"sourcePort", "50123"},
                                         {"destinationIP", ""},
                                         {"destinationPort", "443"},
                                         {"host", fake.host},
                                         {"dnsMode", "normal"},
                                         {"processPath", ""},
                                         {"specialProxy", ""}}},
                {"upload", fake.up},
                {"download", fake.down},
                {"start",
                 QDateTime::fromMSecsSinceEpoch(fake.start, Qt::UTC).toString(Qt::ISODateWithMs)},
                {"chains", QJsonArray{"🇭🇰 HK 01", "🚀 Proxy"}},
                {"rule", rules[fake.kind]},
                {"rulePayload", payloads[fake.kind]},
            });
        return QString::fromUtf8(
            QJsonDocument(
                QJsonObject{{"downloadTotal", 0}, {"uploadTotal", 0}, {"connections", connections}})
                .toJson(QJsonDocument::Compact));
    }

    int m_count;
    int m_next = 0;
    std::vector<Fake> m_live;
    QWebSocketServer *m_server = nullptr;
    QList<QWebSocket *> m_clients;
};

/// CPU time of the calling thread: a frame's own work, without the time the machine's other
/// processes took the core away.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Figures {
    double max = 0;
    double p99 = 0;
    double median = 0;
    size_t count = 0;
};

Figures figuresOf(std::vector<double> values) {
    Figures figures;
    figures.count = values.size();
    if (values.empty())
        return figures;
    std::sort(values.begin(), values.end());
    figures.max = values.back();
    figures.p99 = values[std::min(values.size() - 1, size_t(double(values.size()) * 0.99))];
    figures.median = values[values.size() / 2];
    return figures;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int seconds = args.value(0, "20").toInt();
    const int count = args.value(1, "5000").toInt();
    constexpr int kWarmUpMs = 3000;
    S::load(QLocale(QStringLiteral("zh_CN")));
    Units::instance()->setWindowWidth(480);

    QThread coreThread;
    auto *core = new FakeConnectionsCore(count);
    core->moveToThread(&coreThread);
    coreThread.start();
    QMetaObject::invokeMethod(core, [core] { core->start(); });
    while (core->port == 0)
        QThread::msleep(10);

    HttpClient http;
    ControllerClient client(http, [] { return ClashConfigPtr(); });
    client.setCoreAddress(QStringLiteral("127.0.0.1:%1").arg(core->port.load()));
    ConnectionsController controller(&client);

    QElapsedTimer clock;
    clock.start();
    std::vector<double> mergeMs;
    ConnectionListModel unbound;
    QObject::connect(&controller.feed(), &ConnectionsFeed::listReceived, &app,
                     [&](std::shared_ptr<const ConnectionList> list) {
                         QElapsedTimer merge;
                         merge.start();
                         unbound.apply(std::move(list), QDateTime::currentMSecsSinceEpoch());
                         if (clock.elapsed() > kWarmUpMs)
                             mergeMs.push_back(double(merge.nsecsElapsed()) / 1e6);
                     });

    QQuickView view;
    view.setInitialProperties({{"controller", QVariant::fromValue(&controller)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(480, 960);
    view.setSource(QUrl("qrc:/Orvanta/ConnectionsPage.qml"));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }
    view.show();
    auto *list = view.rootObject()->findChild<QQuickItem *>("connectionsList");

    std::vector<double> frameMs;
    std::vector<double> frameCpuMs;
    qint64 frameStart = -1;
    double frameCpuStart = 0;
    QObject::connect(
        &view, &QQuickWindow::afterAnimating, &app,
        [&] {
            frameStart = clock.nsecsElapsed();
            frameCpuStart = threadCpuMs();
        },
        Qt::DirectConnection);
    QObject::connect(
        &view, &QQuickWindow::frameSwapped, &app,
        [&] {
            if (frameStart >= 0 && clock.elapsed() > kWarmUpMs) {
                frameMs.push_back(double(clock.nsecsElapsed() - frameStart) / 1e6);
                frameCpuMs.push_back(threadCpuMs() - frameCpuStart);
            }
            frameStart = -1;
        },
        Qt::DirectConnection);

    // Scrolls on, and back to the top at the end; a frame every tick even when nothing moves
    // (the empty list of the floor).
    QTimer scroll;
    QObject::connect(&scroll, &QTimer::timeout, &app, [&] {
        view.update();
        const double height = list->property("contentHeight").toDouble() - list->height();
        double y = list->property("contentY").toDouble() + 40;
        if (y > height)
            y = 0;
        list->setProperty("contentY", std::max(0.0, y));
    });
    scroll.start(16);

    // How late a 4 ms timer fires: the longest stretch the window's thread was busy.
    std::vector<double> stallMs;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer stall;
    stall.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stall, &QTimer::timeout, &app, [&] {
        const double late = double(sinceTick.nsecsElapsed()) / 1e6 - 4;
        sinceTick.restart();
        if (clock.elapsed() > kWarmUpMs)
            stallMs.push_back(std::max(0.0, late));
    });
    stall.start(4);

    int rowsSeen = 0;
    QTimer::singleShot(seconds * 1000, &app, [&] {
        rowsSeen = controller.connections()->rowCount();
        app.quit();
    });
    app.exec();
    QMetaObject::invokeMethod(
        core, [core] { delete core; }, Qt::BlockingQueuedConnection);
    coreThread.quit();
    coreThread.wait();

    const Figures frames = figuresOf(frameMs);
    const Figures frameCpu = figuresOf(frameCpuMs);
    const Figures stalls = figuresOf(stallMs);
    const Figures merges = figuresOf(mergeMs);
    std::printf("{\"connections\":%d,\"rows\":%d,\"seconds\":%d,\"frames\":%zu,"
                "\"frame_ms_max\":%.2f,\"frame_ms_p99\":%.2f,\"frame_ms_median\":%.2f,"
                "\"frame_cpu_ms_max\":%.2f,\"frame_cpu_ms_p99\":%.2f,"
                "\"stall_ms_max\":%.2f,\"stall_ms_p99\":%.2f,"
                "\"messages\":%zu,\"merge_ms_max\":%.2f,\"merge_ms_median\":%.2f}\n",
                count, rowsSeen, seconds, frames.count, frames.max, frames.p99, frames.median,
                frameCpu.max, frameCpu.p99, stalls.max, stalls.p99, merges.count, merges.max,
                merges.median);
    return 0;
}
