// Resident memory of the app with a large subscription: a 20,000-node document stored as a
// subscription, loaded the way the home page loads it at start, ten node choices made through
// the node page's controller, refreshes through the refresher. The whole process is measured:
// the engine, the core and its delay service run in it, as in the app.
//
//   bench-memory generate FILE         write the generated subscription (deterministic)
//   bench-memory serve FILE            serve FILE over HTTP on 127.0.0.1; prints the port
//   bench-memory add URL               store URL as the current subscription (fetch, check,
//                                      local copy), as the editor adds one
//   bench-memory run CYCLES [on]       the measured run on what add stored: start-up, load,
//                                      ten node choices and a refresh, CYCLES more refreshes;
//                                      a stand-in plug-in reports the system proxy off, or
//                                      with "on" on, so every change also reaches the core
//
// Every figure is one JSON line: "rss_kb" (VmRSS), "hwm_kb" (VmHWM, the peak so far) and
// "heap_kb" (bytes malloc holds for the program, which tells memory in use from memory the
// allocator keeps for later). The home (HOME, XDG_*) is the caller's: run-memory.sh makes one.
#include "proc_status.h"

#include "clash/clash_config.h"
#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "pages/clash_config/clash_config_ex.h"
#include "pages/clash_config/clash_config_helper.h"
#include "pages/proxy/proxy_list_controller.h"
#include "platform/background_task.h"
#include "platform/binary_messenger.h"
#include "platform/method_call.h"
#include "platform/method_channel.h"
#include "platform/method_result.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;

// ---- the document ----

const char *const kFlags[] = {"🇭🇰", "🇯🇵", "🇺🇸", "🇸🇬", "🇹🇼", "🇰🇷", "🇬🇧", "🇩🇪"};
const char *const kPlaces[] = {"香港", "日本", "美国", "新加坡", "台湾", "韩国", "英国", "德国"};
const char *const kLines[] = {"IEPL", "BGP", "CN2", "直连"};
constexpr int kNodes = 20000;

std::string nodeName(int i) {
    const int k = i % 8;
    std::string name = std::string(kFlags[k]) + " " + kPlaces[k] + " " + kLines[i % 4] + " " +
                       std::to_string(i);
    if (i % 5 == 0)
        name += " ✨";
    return name;
}

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

/// A subscription as providers send them: ss, vmess and trojan nodes with emoji names, a few
/// select groups listing every node, url-test groups per region, a fallback and a rule list.
std::string generate() {
    std::string out;
    out.reserve(6 << 20);
    out += "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\n"
           "external-controller: 127.0.0.1:9090\nsecret: bench-secret\n";
    out += "proxies:\n";
    for (int i = 0; i < kNodes; ++i) {
        const std::string common = "name: " + quoted(nodeName(i)) + ", server: n" +
                                   std::to_string(i) + ".example.net, port: " +
                                   std::to_string(20000 + i % 40000);
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "%08x-1b2c-4d3e-8f40-%012x", 0x5a5a0000u + unsigned(i),
                      0xabc000u + unsigned(i));
        switch (i % 3) {
        case 0:
            out += "  - {" + common + ", type: ss, cipher: aes-256-gcm, password: \"p" +
                   std::to_string(i * 7919) + "\", udp: true}\n";
            break;
        case 1:
            out += "  - {" + common + ", type: vmess, uuid: " + uuid +
                   ", alterId: 0, cipher: auto, tls: true, network: ws, ws-opts: {path: /v" +
                   std::to_string(i % 97) + "}}\n";
            break;
        default:
            out += "  - {" + common + ", type: trojan, password: t" + std::to_string(i * 31) +
                   ", sni: n" + std::to_string(i) + ".example.net, skip-cert-verify: false}\n";
        }
    }
    const auto memberLine = [](const std::string &name) { return "      - " + quoted(name) + "\n"; };
    const auto allNodes = [&] {
        std::string list;
        for (int i = 0; i < kNodes; ++i)
            list += memberLine(nodeName(i));
        return list;
    };
    out += "proxy-groups:\n";
    out += "  - name: \"🚀 节点选择\"\n    type: select\n    proxies:\n" +
           memberLine("♻️ 自动选择") + memberLine("🔯 故障转移") + memberLine("DIRECT") +
           allNodes();
    out += "  - name: \"♻️ 自动选择\"\n    type: url-test\n"
           "    url: http://www.gstatic.com/generate_204\n    interval: 300\n    tolerance: 50\n"
           "    proxies:\n" +
           allNodes();
    out += "  - name: \"🔯 故障转移\"\n    type: fallback\n"
           "    url: http://www.gstatic.com/generate_204\n    interval: 300\n    proxies:\n";
    for (int i = 0; i < kNodes; i += 10)
        out += memberLine(nodeName(i));
    for (int k = 0; k < 8; ++k) {
        out += "  - name: \"" + std::string(kFlags[k]) + " " + kPlaces[k] +
               "节点\"\n    type: url-test\n    url: http://www.gstatic.com/generate_204\n"
               "    interval: 600\n    proxies:\n";
        for (int i = k; i < kNodes; i += 8 * 4)
            out += memberLine(nodeName(i));
    }
    out += "  - name: \"🐟 漏网之鱼\"\n    type: select\n    proxies:\n" +
           memberLine("🚀 节点选择") + memberLine("DIRECT");
    for (int i = 0; i < kNodes; i += 2)
        out += memberLine(nodeName(i));
    out += "  - name: \"🎯 全球直连\"\n    type: select\n    proxies:\n" + memberLine("DIRECT") +
           memberLine("🚀 节点选择");
    out += "  - name: \"🛑 广告拦截\"\n    type: select\n    proxies:\n" + memberLine("REJECT") +
           memberLine("DIRECT");
    out += "rules:\n";
    for (int r = 0; r < 400; ++r) {
        const char *policy = r % 3 == 0 ? "🛑 广告拦截" : r % 3 == 1 ? "🎯 全球直连" : "🚀 节点选择";
        out += "  - DOMAIN-SUFFIX,site" + std::to_string(r) + ".example.com," + policy + "\n";
    }
    out += "  - GEOIP,CN,🎯 全球直连\n  - MATCH,🐟 漏网之鱼\n";
    return out;
}

// ---- serving it ----

std::string readFile(const char *path) {
    std::stringstream buffer;
    buffer << std::ifstream(path, std::ios::binary).rdbuf();
    return buffer.str();
}

/// Answers every request with the file, one connection at a time, until killed.
int serve(const char *path) {
    const std::string body = readFile(path);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0)
        return 1;
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/yaml; charset=utf-8\r\n"
                             "Connection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, size_t(n));
        }
        const std::string reply = head + body;
        for (size_t sent = 0; sent < reply.size();) {
            const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
        ::close(client);
    }
}

// ---- measuring ----

long heapKb() {
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) / 1024);
}

/// Background work of a step (the engine's applying, the delay service's reload) has no end
/// to wait for: the step is over when resident memory stays put for a second.
QCoro::Task<void> settle() {
    long last = statusKb("VmRSS:");
    int stable = 0;
    QElapsedTimer clock;
    clock.start();
    while (stable < 10 && clock.elapsed() < 20000) {
        co_await QCoro::sleepFor(100ms);
        const long now = statusKb("VmRSS:");
        stable = std::abs(now - last) < 256 ? stable + 1 : 0;
        last = now;
    }
}

/// Reloads the core's services have logged so far: the delay service's, and with the system
/// proxy on the core's too. A reload of this document takes seconds; a step that starts one
/// ends when it is logged, not when the app's request returns.
int reloadsLogged(const QString &dir) {
    int count = 0;
    for (const char *log : {"/clash-delay.log", "/clash.log"}) {
        QFile file(dir + QLatin1String(log));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        count += int(file.readAll().count("configuration reloaded from /"));
    }
    return count;
}

/// Waits until `expected` reloads are logged (at most a minute), then for resident memory to
/// settle.
QCoro::Task<void> settleAfterReloads(const QString &dir, int expected) {
    QElapsedTimer clock;
    clock.start();
    while (reloadsLogged(dir) < expected && clock.elapsed() < 60000)
        co_await QCoro::sleepFor(100ms);
    co_await settle();
}

void report(const char *stage, const QString &extra = {}) {
    std::printf("{\"stage\":\"%s\",\"rss_kb\":%ld,\"hwm_kb\":%ld,\"heap_kb\":%ld%s}\n", stage,
                statusKb("VmRSS:"), statusKb("VmHWM:"), heapKb(), extra.toUtf8().constData());
    std::fflush(stdout);
}

// ---- the app's steps ----

QCoro::Task<int> add(QString url) {
    ClashEngine *engine = ClashEngine::getInstance();
    while (!engine->isInitialized)
        co_await QCoro::sleepFor(10ms);
    auto config = ClashConfig::create(url, QString(), QStringLiteral("bench"));
    if (const auto error = co_await ClashConfigEx::loadConfigEx(config, true)) {
        std::fprintf(stderr, "add failed: %s\n", error->toUtf8().constData());
        co_return 1;
    }
    ProxyStorage *storage = ProxyStorage::getInstance();
    co_await storage->addOrUpdateClashConfig(config);
    co_await storage->setCurrentClashConfig(config->sourcePath);
    std::printf("{\"stage\":\"added\",\"proxies\":%lld,\"groups\":%lld}\n",
                qlonglong(config->proxies.size()), qlonglong(config->proxyGroups.size()));
    co_return 0;
}

QCoro::Task<int> run(int cycles, bool proxyOn) {
    // The plug-in's side of the channel, as the app registers it: it reports the system proxy
    // off (or on), every command succeeds.
    MethodChannel plugin(QStringLiteral("vandlet"), BinaryMessenger::instance(),
                         ChannelSide::Plugin);
    plugin.setMethodCallHandler([proxyOn](const MethodCall &call, MethodResult result) {
        if (call.method == u"proxyStatus")
            result.success(proxyOn ? 1 : 0);
        else
            result.success();
    });
    report("started");
    ClashEngine *engine = ClashEngine::getInstance();
    ProxyStorage *storage = ProxyStorage::getInstance();
    while (!engine->isInitialized)
        co_await QCoro::sleepFor(10ms);
    co_await settle();
    report("engine");

    // As the home page at start: the current record from the store, loaded from its local copy,
    // and the engine switched to it.
    const ClashConfigPtr stored = co_await storage->getCurrentClashConfig();
    if (!stored) {
        std::fprintf(stderr, "nothing stored: run add first\n");
        co_return 1;
    }
    if (const auto error = co_await ClashConfigEx::loadConfigEx(stored, false)) {
        std::fprintf(stderr, "load failed: %s\n", error->toUtf8().constData());
        co_return 1;
    }
    // The model's share: read and checked, before the core runs it.
    report("read");
    const QString dir = co_await ClashEngine::getClashDir();
    // Each switch reloads the delay service, and the core as well when the proxy is on.
    const int reloadsPerSwitch = proxyOn ? 2 : 1;
    co_await engine->switchConfig(stored);
    co_await settleAfterReloads(dir, reloadsLogged(dir) + reloadsPerSwitch);
    report("loaded", QStringLiteral(",\"proxies\":%1").arg(engine->currentConfig->proxies.size()));

    // Ten choices on the node page of the group that lists every node.
    const ProxyGroupPtr group = engine->currentConfig->proxyGroups.value(0);
    const int reloadsBeforeChoices = reloadsLogged(dir);
    {
        ProxyListController page(group, nullptr, engine, storage);
        co_await page.loadProxiesTask();
        for (int i = 0; i < 10; ++i) {
            const int row = 3 + i * 1999;
            co_await page.onNodeTapped(page.nodes()->nodeAt(row));
        }
    }
    co_await settle();
    // A choice needs no reload: any logged here were made for nothing.
    report("chosen", QStringLiteral(",\"reloads\":%1").arg(reloadsLogged(dir) - reloadsBeforeChoices));

    const ClashConfigPtr current = engine->currentConfig;
    int reloadsAfterRefresh = reloadsLogged(dir) + reloadsPerSwitch;
    if (!co_await ClashConfigHelper::getInstance()->doRefConfig(current)) {
        std::fprintf(stderr, "refresh failed\n");
        co_return 1;
    }
    co_await settleAfterReloads(dir, reloadsAfterRefresh);
    report("refreshed", QStringLiteral(",\"proxies\":%1").arg(engine->currentConfig->proxies.size()));

    for (int cycle = 1; cycle <= cycles; ++cycle) {
        reloadsAfterRefresh += reloadsPerSwitch;
        if (!co_await ClashConfigHelper::getInstance()->doRefConfig(engine->currentConfig)) {
            std::fprintf(stderr, "refresh %d failed\n", cycle);
            co_return 1;
        }
        // Each refresh's reload is over before the next refresh starts, as with a user's.
        QElapsedTimer clock;
        clock.start();
        while (reloadsLogged(dir) < reloadsAfterRefresh && clock.elapsed() < 60000)
            co_await QCoro::sleepFor(100ms);
        if (cycle % 10 == 0 || cycle == cycles) {
            co_await settle();
            report("cycle", QStringLiteral(",\"cycle\":%1").arg(cycle));
        }
    }
    co_return 0;
}

QCoro::Task<int> dispatch(QStringList args) {
    const QString mode = args.value(1);
    if (mode == u"add" && args.size() == 3)
        co_return co_await add(args[2]);
    if (mode == u"run" && (args.size() == 3 || (args.size() == 4 && args[3] == u"on")))
        co_return co_await run(args[2].toInt(), args.size() == 4);
    std::fprintf(stderr,
                 "usage: bench-memory generate FILE | serve FILE | add URL | run CYCLES [on]\n");
    co_return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::string(argv[1]) == "generate") {
        std::ofstream(argv[2], std::ios::binary) << generate();
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "serve")
        return serve(argv[2]);
    QCoreApplication app(argc, argv);
    // The app's log lines go to standard output; the figures are the JSON lines.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    int exitCode = 1;
    auto runner = [&exitCode](QStringList args) -> QCoro::Task<void> {
        exitCode = co_await dispatch(args);
        QCoreApplication::exit(0);
    };
    BackgroundTask::start(runner(app.arguments()), QStringLiteral("benchmark"));
    app.exec();
    // The core's threads live in this process: leave without tearing them down.
    std::fflush(stdout);
    _exit(exitCode);
}
