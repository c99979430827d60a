// The engine's speed: start-up, loading a large subscription from its local copy, and many
// latency tests at once. Each measurement runs in a fresh process with its own HOME (see
// run-engine.sh) and prints one JSON line.
//
//   bench-engine startup               engine creation until the core and the delay service answer
//   bench-engine load FILE             a stored file subscription loaded from its local copy
//                                      (encode, parse, read, core check) and the check alone
//   bench-engine latency N DELAY_MS    N concurrent latency tests (started 25 per event-loop
//                                      turn) through the delay service, each node answering
//                                      after DELAY_MS; the longest stall of the event loop
#include "clash/clash_config.h"
#include "platform/background_task.h"
#include "engine/clash_engine.h"
#include "engine/ffi_clash_helper.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

void printJson(const QString &line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

/// An HTTP proxy standing in for remote nodes: every request (CONNECT or absolute-URI) gets a
/// 204 after a fixed delay, as a node in another country would. One thread with poll(2) serves
/// them all: a thread per connection would have the harness create 500 threads in the measured
/// process, whose start-up contends with the event loop for the process's memory map.
class SlowNodeProxy {
public:
    explicit SlowNodeProxy(int delayMs) : m_delay(delayMs) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 1024);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { loop(); });
    }
    ~SlowNodeProxy() {
        m_stopping = true;
        m_thread.join();
        for (const Client &client : m_clients)
            ::close(client.fd);
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    using Clock = std::chrono::steady_clock;
    struct Client {
        int fd = -1;
        std::string received;
        std::optional<Clock::time_point> answerAt; ///< set once the request head is in
    };

    void loop() {
        while (!m_stopping) {
            std::vector<pollfd> watched{{m_listener, POLLIN, 0}};
            auto wake = Clock::now() + std::chrono::milliseconds(50);
            for (const Client &client : m_clients) {
                watched.push_back({client.fd, short(client.answerAt ? 0 : POLLIN), 0});
                if (client.answerAt)
                    wake = std::min(wake, *client.answerAt);
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                wake - Clock::now());
            ::poll(watched.data(), watched.size(), int(std::max<long>(0, wait.count() + 1)));
            if (watched[0].revents & POLLIN)
                acceptAll();
            for (size_t i = 1; i < watched.size(); ++i)
                if (!m_clients[i - 1].answerAt &&
                    (watched[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    readFrom(m_clients[i - 1]);
            answerDue();
        }
    }
    void acceptAll() {
        for (int fd; (fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;)
            m_clients.push_back(Client{fd, {}, std::nullopt});
    }
    void readFrom(Client &client) {
        char buffer[8192];
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            client.answerAt = Clock::now(); // gone: closed at the next answer round
            return;
        }
        client.received.append(buffer, size_t(n));
        const size_t end = client.received.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        if (client.received.rfind("CONNECT ", 0) == 0) {
            const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
            (void)!::write(client.fd, established, sizeof established - 1);
            client.received.erase(0, end + 4); // the tunnelled request follows
            return;
        }
        client.answerAt = Clock::now() + m_delay;
    }
    void answerDue() {
        const auto now = Clock::now();
        const char answer[] =
            "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        std::erase_if(m_clients, [&](const Client &client) {
            if (!client.answerAt || *client.answerAt > now)
                return false;
            (void)!::write(client.fd, answer, sizeof answer - 1);
            ::close(client.fd);
            return true;
        });
    }

    std::chrono::milliseconds m_delay;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::vector<Client> m_clients;
    std::thread m_thread;
};

/// The longest gap between ticks of a 5 ms timer, less the 5 ms: how long the event loop
/// was kept from anything else. On a busy machine a gap can also be time the process was not
/// scheduled at all, so the thread's own CPU time in its longest gap is kept beside it.
class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 cpu = threadCpuMs();
            m_worst = std::max(m_worst, m_clock.restart() - 5);
            m_worstBusy = std::max(m_worstBusy, cpu - m_lastCpu);
            m_lastCpu = cpu;
        });
        m_lastCpu = threadCpuMs();
        m_clock.start();
        m_timer.start();
    }
    qint64 worstMs() const { return m_worst; }
    qint64 worstBusyMs() const { return m_worstBusy; }

private:
    static qint64 threadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_worst = 0;
    qint64 m_worstBusy = 0;
    qint64 m_lastCpu = 0;
};

bool answers(quint16 port, const QByteArray &path) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(200))
        return false;
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return socket.waitForReadyRead(1000) && socket.readLine().startsWith("HTTP/1.1 200");
}

QCoro::Task<QString> workingDirectory() {
    const QString dir = co_await ClashEngine::getClashDir();
    QDir().mkpath(dir);
    co_return dir;
}

QCoro::Task<int> startup() {
    QElapsedTimer clock;
    clock.start();
    ClashEngine *engine = ClashEngine::getInstance();
    while (!engine->isInitialized)
        co_await QCoro::sleepFor(1ms);
    const qint64 initialised = clock.elapsed();
    while (!answers(9090, "/version") || !answers(6540, "/"))
        co_await QCoro::sleepFor(1ms);
    printJson(QStringLiteral("{\"bench\":\"startup\",\"initialised_ms\":%1,\"answering_ms\":%2}")
                  .arg(initialised)
                  .arg(clock.elapsed()));
    co_return 0;
}

QCoro::Task<int> load(QString document) {
    const QString dir = co_await workingDirectory();
    // The delay service checks documents; it starts on the engine's initial file.
    const QString initial = QStringLiteral("bench-initial.yaml");
    QFile initialFile(dir + u'/' + initial);
    if (!initialFile.open(QIODevice::WriteOnly))
        co_return 1;
    initialFile.write(ClashEngine::kInitialConfigText.toUtf8());
    initialFile.close();
    co_await FFIClashHelper::getInstance()->startClashDelayServer(initial, dir);

    auto config = ClashConfig::create(QStringLiteral("file://") + document, QString(),
                                      QStringLiteral("bench"));
    const QString localCopy = co_await config->getLocalPath();
    QFile::remove(localCopy);
    if (!QFile::copy(document, localCopy))
        co_return 1;

    QElapsedTimer clock;
    clock.start();
    const ConfigTestResult checkOnly = co_await config->testConfig();
    const qint64 checkMs = clock.restart();
    const std::optional<QString> error = co_await config->loadConfig(std::nullopt, false);
    const qint64 loadMs = clock.elapsed();
    if (error || !checkOnly.success) {
        std::fprintf(stderr, "load failed: %s\n",
                     (error ? *error : checkOnly.error).toUtf8().constData());
        co_return 1;
    }
    printJson(QStringLiteral("{\"bench\":\"load\",\"proxies\":%1,\"check_ms\":%2,\"load_ms\":%3}")
                  .arg(config->proxies.size())
                  .arg(checkMs)
                  .arg(loadMs));
    co_return 0;
}

QCoro::Task<int> latency(int count, int delayMs) {
    SlowNodeProxy nodes(delayMs);
    // A local origin stands in for the test URL: the nodes answer it themselves.
    FFIClashHelper::setLatencyTestUrl(QStringLiteral("http://127.0.0.1:%1/generate_204")
                                          .arg(nodes.port()));
    const QString dir = co_await workingDirectory();
    QByteArray document = "mixed-port: 0\nproxies:\n";
    for (int i = 0; i < count; ++i)
        document += "  - {name: node" + QByteArray::number(i) +
                    ", type: http, server: 127.0.0.1, port: " + QByteArray::number(nodes.port()) +
                    "}\n";
    const QString fileName = QStringLiteral("bench-latency.yaml");
    QFile file(dir + u'/' + fileName);
    if (!file.open(QIODevice::WriteOnly))
        co_return 1;
    file.write(document);
    file.close();
    co_await FFIClashHelper::getInstance()->startClashDelayServer(fileName, dir);

    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    int pending = count;
    int measured = 0;
    qint64 slowestAnswer = 0;
    // Started as the node page does, a screenful per event-loop turn (25), not all in one turn:
    // one loop starting 500 tests would itself be the longest stall measured. All are in flight
    // together long before the first answer (300 ms).
    constexpr int kPerTurn = 25;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && i % kPerTurn == 0)
            co_await QCoro::sleepFor(1ms);
        BackgroundTask::start(
            [](int i, int *pending, int *measured, qint64 *slowest,
               QElapsedTimer *clock) -> QCoro::Task<void> {
                const QString name = QStringLiteral("node") + QString::number(i);
                const auto result = co_await FFIClashHelper::getInstance()->testProxy(name);
                if (result.value(name).delay > 0)
                    ++*measured;
                *slowest = std::max(*slowest, clock->elapsed());
                --*pending;
            }(i, &pending, &measured, &slowestAnswer, &clock),
            QStringLiteral("latency test"));
    }
    const qint64 allStartedMs = clock.elapsed();
    while (pending > 0)
        co_await QCoro::sleepFor(5ms);
    printJson(QStringLiteral("{\"bench\":\"latency\",\"tests\":%1,\"node_delay_ms\":%2,"
                             "\"measured\":%3,\"all_done_ms\":%4,\"max_stall_ms\":%5,"
                             "\"max_busy_ms\":%6,\"all_started_ms\":%7}")
                  .arg(count)
                  .arg(delayMs)
                  .arg(measured)
                  .arg(slowestAnswer)
                  .arg(stalls.worstMs())
                  .arg(stalls.worstBusyMs())
                  .arg(allStartedMs));
    co_return measured == count ? 0 : 1;
}

} // namespace

QCoro::Task<int> run(QStringList args) {
    const QString mode = args.value(1);
    if (mode == u"startup" && args.size() == 2)
        co_return co_await startup();
    if (mode == u"load" && args.size() == 3)
        co_return co_await load(args[2]);
    if (mode == u"latency" && args.size() == 4)
        co_return co_await latency(args[2].toInt(), args[3].toInt());
    std::fprintf(stderr, "usage: bench-engine startup | load FILE | latency N DELAY_MS\n");
    co_return 2;
}

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    int exitCode = 1;
    auto runner = [&exitCode](QStringList args) -> QCoro::Task<void> {
        exitCode = co_await run(args);
        QCoreApplication::exit(0);
    };
    BackgroundTask::start(runner(app.arguments()), QStringLiteral("benchmark"));
    app.exec();
    // The core's threads live in this process: leave without tearing them down.
    std::fflush(stdout);
    _exit(exitCode);
}
