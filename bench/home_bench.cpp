// The home screens' speed: a QR scan of a large picture must not stall the window, and the
// control panel must redraw on every traffic sample without growing memory.
//
//   bench-home scan [WIDTH HEIGHT]   decode a QR code drawn on a WIDTH×HEIGHT photo-like picture
//                                      (default 4000×3000) while a 5 ms timer measures the
//                                      longest stall of the event loop
//   bench-home traffic N RATE_HZ    render the control panel offscreen and feed it N traffic
//                                      samples at RATE_HZ; resident memory after 10 % and at the
//                                      end (an hour of samples at 1/s is N = 3600)
//
// Prints one JSON line. Run with QT_QPA_PLATFORM=offscreen and a throw-away HOME.
#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "engine/ffi_clash_helper.h"
#include "platform/binary_messenger.h"
#include "platform/method_channel.h"
#include "platform/preferences_store.h"
#include "shell/frame/units.h"
#include "shell/localisation/s.h"
#include "utils/scan_util.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Reads VmRSS from /proc/self/status in kB. The text after the six-character "VmRSS:" prefix (for
// example "   51234 kB") goes to std::stol, which skips the leading blanks and stops at the unit.
// Returns -1 when no such line is found.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Has the qrencode tool write the text as a PNG (module size 12, margin 4) into a temporary
// directory. It then draws that code at twice its size onto a full-size diagonal gradient, with
// the code's top-left corner two thirds across and half way down. The PNG is loaded into an image
// before the directory is removed on return.
QImage photoWithCode(int width, int height, const QString &text) {
    QTemporaryDir dir;
    const QString path = dir.filePath("qr.png");
    QProcess::execute("qrencode", {"-o", path, "-s", "12", "-m", "4", text});
    const QImage code(path);
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor("#5B7DB1"));
    gradient.setColorAt(1, QColor("#E8C07D"));
    painter.fillRect(image.rect(), gradient);
    painter.drawImage(QRect(width * 2 / 3, height / 2, code.width() * 2, code.height() * 2), code);
    painter.end();
    return image;
}

int scan(int width, int height) {
    const QImage image = photoWithCode(width, height, "https://example.com/sub?token=bench");
    qint64 longestGapMs = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    // A 5 ms timer records the longest time between two of its ticks. Any work that blocks the
    // event loop, such as a decode run on the GUI thread, shows up as a gap well above 5 ms.
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGapMs = std::max(longestGapMs, sinceTick.elapsed());
        sinceTick.restart();
    });
    ticker.start();
    // Started before the decode begins and read at the print, so decode_ms covers the whole wait
    // for the result.
    QElapsedTimer total;
    total.start();
    QString text;
    bool done = false;
    // The coroutine runs at once until its first suspension. If the decode finishes without
    // suspending, done is already true and exec is skipped, since an exit requested before the
    // loop runs does nothing and exec would then never return.
    auto task = [&]() -> QCoro::Task<void> {
        text = co_await ScanUtil::decode(image);
        done = true;
        QCoreApplication::quit();
    }();
    if (!done) {
        QCoreApplication::exec();
    }
    std::printf("{\"bench\":\"scan\",\"width\":%d,\"height\":%d,\"decode_ms\":%lld,"
                "\"longest_stall_ms\":%lld,\"found\":%s}\n",
                width, height, total.elapsed(), longestGapMs, text.isEmpty() ? "false" : "true");
    // An empty result means no code was found: found is printed as false and the exit status is 1.
    return text.isEmpty() ? 1 : 0;
}

int traffic(int samples, int rateHz) {
    S::load(QLocale(QLocale::English));
    BinaryMessenger messenger;
    // Answers the engine's calls on the "vandlet" channel: proxyStatus gets 1, and every other
    // call succeeds with no value.
    MethodChannel plugin("vandlet", &messenger, ChannelSide::Plugin);
    plugin.setMethodCallHandler([](const MethodCall &call, MethodResult result) {
        if (call.method == "proxyStatus") {
            result.success(1);
        } else {
            result.success();
        }
    });
    QTemporaryDir home;
    PreferencesStore preferences(home.filePath("preferences.json"));
    ProxyStorage storage(preferences);
    ClashEngine engine(&storage, &messenger, FFIClashHelper::getInstance());
    ClashEngine::setInstance(&engine);

    // The width given to Units matches the 390 px view.
    Units::instance()->setWindowWidth(390);
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(390, 320);
    QQmlComponent component(view.engine());
    // The QML wraps HomeControlWidget at 358 px wide with 16 px margins inside the 390 px view.
    // setContent then receives the same URL and the created root object.
    component.setData(
        "import QtQuick\nimport Orvanta\nItem { HomeControlWidget { width: 358; x: 16; y: 16 } }",
        QUrl("qrc:/Orvanta/bench-control.qml"));
    view.setContent(QUrl("qrc:/Orvanta/bench-control.qml"), &component, component.create());
    view.show();

    int sent = 0;
    long afterWarmUp = 0;
    // Seeded with 1, so every run feeds the same sequence of values: the first is below 5,000,000
    // and the second below 50,000,000.
    QRandomGenerator random(1);
    QTimer feeder;
    // The interval is 1000 / RATE_HZ ms, at least 1. For example, 500 Hz gives 2 ms, 2000 Hz gives
    // 0 and so 1 ms, and 0 Hz is treated as 1 Hz. Real rates therefore top out at 1000 samples per
    // second.
    feeder.setInterval(std::max(1, 1000 / std::max(1, rateHz)));
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        emit engine.trafficStream(
            TrafficInfo{qint64(random.bounded(5000000)), qint64(random.bounded(50000000))});
        ++sent;
        // The baseline is read at the tenth part of the run, for example at sample 3600 of 36000.
        // With fewer than 10 samples, samples / 10 is 0 and is never reached, so the baseline
        // stays 0 and growth equals the end figure.
        if (sent == samples / 10) {
            afterWarmUp = residentKiB();
        }
        if (sent >= samples) {
            feeder.stop();
            // Quits 200 ms after the last sample rather than at once, so events queued by that
            // sample are still handled before the end figure is read.
            QTimer::singleShot(200, [] { QCoreApplication::quit(); });
        }
    });
    feeder.start();
    QCoreApplication::exec();
    const long atEnd = residentKiB();
    std::printf("{\"bench\":\"traffic\",\"samples\":%d,\"rate_hz\":%d,\"seconds\":%.1f,"
                "\"rss_after_10pct_kib\":%ld,\"rss_end_kib\":%ld,\"growth_kib\":%ld}\n",
                samples, rateHz, clock.elapsed() / 1000.0, afterWarmUp, atEnd, atEnd - afterWarmUp);
    // Cleared before the engine on this stack frame is destroyed at the end of the function.
    ClashEngine::setInstance(nullptr);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == "scan") {
        return scan(args.value(2, "4000").toInt(), args.value(3, "3000").toInt());
    }
    if (args.value(1) == "traffic") {
        // Without N and RATE_HZ the run is 36000 samples at 500 Hz, about 72 s. A missing or
        // unknown mode prints the usage and returns 2.
        return traffic(args.value(2, "36000").toInt(), args.value(3, "500").toInt());
    }
    std::fprintf(stderr, "usage: bench-home scan [W H] | traffic N RATE_HZ\n");
    return 2;
}
