// The configuration detail and the node page on a large subscription, rendered offscreen with
// the software scene graph: time to the first frame of the detail (300 groups, 20,000 rules)
// and of a 10,000-node group page, then frame times while the node list scrolls. Latency tests
// answer at once from a stub, so the figures are the screens' own; the number of tests started
// shows that only rows on screen test their node.
//
//   bench-screens [scroll frames]        (QT_QPA_PLATFORM defaults to offscreen)
#include "clash/clash_config.h"
#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "engine/ffi_clash_helper.h"
#include "pages/proxy/proxy_item_latency.h"
#include "pages/proxy/proxy_list_controller.h"
#include "platform/binary_messenger.h"
#include "platform/preferences_store.h"
#include "shell/frame/units.h"
#include "shell/localisation/s.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

QByteArray largeDocument() {
    QByteArray text = "proxies:\n";
    for (int i = 0; i < 10000; ++i)
        text += "  - {name: node-" + QByteArray::number(i) +
                ", type: socks5, server: 127.0.0.1, port: " + QByteArray::number(1000 + i % 5000) +
                "}\n";
    text += "proxy-groups:\n  - name: Big\n    type: select\n    proxies:\n";
    for (int i = 0; i < 10000; ++i)
        text += "      - node-" + QByteArray::number(i) + "\n";
    // Group g lists nodes g*30 to g*30+29; for example, group-1 holds node-30 to node-59 and
    // group-299 holds node-8970 to node-8999. Odd g are select groups and even g are url-test
    // groups.
    for (int g = 1; g < 300; ++g) {
        text += "  - {name: group-" + QByteArray::number(g) +
                ", type: " + (g % 2 ? "select" : "url-test") + ", proxies: [";
        for (int m = 0; m < 30; ++m)
            text += (m ? ", node-" : "node-") + QByteArray::number((g * 30 + m) % 10000);
        text += "]}\n";
    }
    text += "rules:\n";
    // The 19,999 suffix rules plus the final MATCH make 20,000 rules. Rule r targets group-(1 + r
    // % 299), so every numbered group is used, and each rule with r divisible by 7 gets
    // no-resolve.
    for (int r = 0; r < 19999; ++r)
        text += "  - DOMAIN-SUFFIX,site-" + QByteArray::number(r) + ".example.com,group-" +
                QByteArray::number(1 + r % 299) + (r % 7 ? "" : ",no-resolve") + "\n";
    text += "  - MATCH,Big\n";
    return text;
}

/// Asks for a frame and waits until the window has presented it.
bool nextFrame(QQuickWindow *window, int timeoutMs = 5000) {
    bool swapped = false;
    // Connecting before requestUpdate ensures a swap during the first processEvents is not missed.
    // Events are pumped in 5 ms slices until the swap or the timeout, and the connection is
    // dropped because the lambda refers to a local.
    auto connection =
        QObject::connect(window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    window->requestUpdate();
    QElapsedTimer clock;
    clock.start();
    while (!swapped && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
    return swapped;
}

/// Creates a screen in the window; the time until its first frame, in ms.
double open(QQmlEngine &engine, QQuickWindow *window, const QString &page,
            const QVariantMap &properties, QQuickItem **created) {
    QElapsedTimer clock;
    clock.start();
    // The clock covers loading and compiling the QML from qrc, creating the item with its initial
    // properties, sizing it to the window and waiting for its first frame. The result of nextFrame
    // is not checked, so a frame that never comes adds the full 5 s wait.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Orvanta/") + page + ".qml"));
    QObject *object = component.createWithInitialProperties(properties);
    auto *item = qobject_cast<QQuickItem *>(object);
    // A screen that fails to load ends the process with status 1 after printing the component's
    // error string.
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        std::exit(1);
    }
    item->setParentItem(window->contentItem());
    item->setSize(window->size());
    nextFrame(window);
    *created = item;
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    // Set before QGuiApplication is constructed, since the platform is chosen then; a
    // QT_QPA_PLATFORM already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int scrollFrames = argc > 1 ? std::atoi(argv[1]) : 300;
    S::load(QLocale(QLocale::English));

    QTemporaryDir home;
    PreferencesStore preferences(home.filePath("preferences.json"));
    ProxyStorage storage(preferences);
    ClashEngine engine(&storage, BinaryMessenger::instance(), FFIClashHelper::getInstance());
    ClashEngine::setInstance(&engine);
    // Every latency test returns a fixed 240 ms delay for the asked name without waiting, so the
    // times leave out network work; startedTests still counts each test begun.
    ProxyItemLatency::setTester([](QString name) -> QCoro::Task<QMap<QString, DelayModel>> {
        DelayModel model;
        model.delay = 240;
        co_return QMap<QString, DelayModel>{{name, model}};
    });

    auto config = ClashConfig::create(QStringLiteral("file:///bench/large.yaml"), {},
                                      QStringLiteral("Large"));
    // Parsed straight into the config and assigned as the engine's current one, without
    // switchConfig.
    config->parseDocument(largeDocument().toStdString());
    engine.currentConfig = config;

    QQuickWindow window;
    window.resize(390, 844);
    Units::instance()->setWindowWidth(390);
    window.show();
    QQmlEngine qml;
    // One frame is drawn before the first screen, so the window's own first frame is not counted
    // in the detail's time.
    nextFrame(&window);

    QQuickItem *detail = nullptr;
    const double detailMs = open(qml, &window, QStringLiteral("ClashConfigWidget"), {}, &detail);
    std::printf("{\"step\":\"detail first frame\",\"groups\":%lld,\"rules\":%lld,\"ms\":%.1f}\n",
                qlonglong(config->proxyGroups.size()), qlonglong(config->rules.size()), detailMs);
    // The detail is deleted before the node page opens, so the two screens are never drawn
    // together.
    delete detail;

    auto *controller = new ProxyListController(config->proxyGroupMap.value("Big"), nullptr);
    QElapsedTimer pageClock;
    pageClock.start();
    // Loading completes through the event loop, which is pumped until isLoaded. The load time is
    // added to the page's first-frame time in the printed figure.
    controller->loadProxies();
    while (!controller->isLoaded())
        QCoreApplication::processEvents();
    const double loadMs = pageClock.nsecsElapsed() / 1e6;
    QQuickItem *page = nullptr;
    const double pageMs = open(qml, &window, QStringLiteral("ProxyListPage"),
                               {{"controller", QVariant::fromValue(controller)}}, &page);
    std::printf("{\"step\":\"node page first frame\",\"nodes\":%d,\"ms\":%.1f}\n",
                controller->nodes()->rowCount(), loadMs + pageMs);
    // Read after the first frame, so it counts the tests started by the rows shown at opening; the
    // second count shows how many more the scroll started.
    const int testsOnOpening = ProxyItemLatency::startedTests();

    auto *list = page->findChild<QQuickItem *>(QStringLiteral("nodeList"));
    QList<double> frames;
    QElapsedTimer clock;
    // A fast flick: a twelfth of the list's height per frame.
    const double step = list->height() / 12;
    // Each sample is the time from moving contentY to the window presenting the frame. For
    // example, a list 800 px high moves about 66.7 px per frame and covers its own height every 12
    // frames.
    for (int i = 0; i < scrollFrames; ++i) {
        clock.restart();
        list->setProperty("contentY", list->property("contentY").toDouble() + step);
        nextFrame(&window);
        frames << clock.nsecsElapsed() / 1e6;
    }
    std::sort(frames.begin(), frames.end());
    // Takes the value at index share × count, capped at the last index. With 300 frames the median
    // is index 150 and p95 is index 285; after the sort, frames.last() is the maximum.
    auto at = [&](double share) {
        return frames.at(qMin(frames.size() - 1, qsizetype(share * frames.size())));
    };
    // 16 ms is about one frame at 60 Hz; frames slower than that are counted.
    const auto over = std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16; });
    std::printf("{\"step\":\"node list scroll\",\"frames\":%lld,\"median_ms\":%.2f,"
                "\"p95_ms\":%.2f,\"max_ms\":%.2f,\"over_16ms\":%lld,\"tests_on_opening\":%d,"
                "\"tests_after_scroll\":%d}\n",
                qlonglong(frames.size()), at(0.5), at(0.95), frames.last(), qlonglong(over),
                testsOnOpening, ProxyItemLatency::startedTests());
    delete page;
    return 0;
}
