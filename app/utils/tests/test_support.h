#pragma once

// Helpers shared by the app's tests, from the utilities up to the screens and the command-line
// tool: an in-test HTTP service that records what it receives, a capture of the log lines, and
// running a task with a deadline.

#include <QAbstractHttpServer>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unistd.h>

struct RecordedRequest {
    QString method;
    QString path;
    /// The query exactly as it arrived, percent-encoding included.
    QString rawQuery;
    QUrlQuery query;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers;
};

struct FakeReply {
    int status = 200;
    QByteArray body = "{}";
    QByteArray contentType = "application/json";
    /// Leave the request unanswered (the connection stays open).
    bool hang = false;
    /// Answer only after this many milliseconds.
    int delayMs = 0;
};

/// An HTTP service on 127.0.0.1 and a free port; `handler` decides each answer.
class FakeHttpService : public QAbstractHttpServer {
public:
    std::function<FakeReply(const RecordedRequest &)> handler = [](const RecordedRequest &) {
        return FakeReply{};
    };
    QList<RecordedRequest> requests;

    quint16 start() {
        m_port = listen(QHostAddress::LocalHost, 0);
        if (m_port == 0)
            throw std::runtime_error("fake service cannot listen");
        return m_port;
    }
    quint16 port() const { return m_port; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString url(const QString &path) const { return QStringLiteral("http://") + address() + path; }
    QList<RecordedRequest> requestsTo(const QString &path) const {
        QList<RecordedRequest> found;
        for (const auto &request : requests)
            if (request.path == path)
                found << request;
        return found;
    }
    QStringList summary() const {
        QStringList lines;
        for (const auto &request : requests)
            lines << request.method + u' ' + request.path;
        return lines;
    }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override {
        RecordedRequest recorded;
        recorded.method = methodText(request.method());
        recorded.path = request.url().path(QUrl::FullyDecoded);
        recorded.rawQuery = request.url().query(QUrl::FullyEncoded);
        recorded.query = request.query();
        recorded.body = request.body();
        for (const auto &[key, value] : request.headers())
            recorded.headers.insert(key.toLower(), value);
        requests << recorded;
        const FakeReply reply = handler(recorded);
        if (reply.hang)
            return true;
        auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
        auto answer = [responder, reply] {
            responder->write(reply.body, reply.contentType,
                             QHttpServerResponder::StatusCode(reply.status));
        };
        if (reply.delayMs > 0)
            QTimer::singleShot(reply.delayMs, socket, answer);
        else
            answer();
        return true;
    }
    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}

private:
    static QString methodText(QHttpServerRequest::Method method) {
        switch (method) {
        case QHttpServerRequest::Method::Get:
            return QStringLiteral("GET");
        case QHttpServerRequest::Method::Put:
            return QStringLiteral("PUT");
        case QHttpServerRequest::Method::Delete:
            return QStringLiteral("DELETE");
        case QHttpServerRequest::Method::Post:
            return QStringLiteral("POST");
        case QHttpServerRequest::Method::Patch:
            return QStringLiteral("PATCH");
        default:
            return QStringLiteral("OTHER");
        }
    }
    quint16 m_port = 0;
};

/// "127.0.0.1:<port>" where nothing listens (connections are refused).
inline QString refusingAddress() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

/// Copies everything written to standard output (the log) into a file while it lives.
class LogCapture {
public:
    LogCapture() {
        m_file.open();
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~LogCapture() { restore(); }
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
        QFile file(m_file.fileName());
        file.open(QIODevice::ReadOnly);
        m_text = QString::fromUtf8(file.readAll());
        // Show the captured lines too, so a failing test still has its log.
        std::fwrite(m_text.toUtf8().constData(), 1, size_t(m_text.toUtf8().size()), stdout);
    }
    /// Everything logged so far.
    QString text() {
        std::fflush(stdout);
        if (m_saved < 0)
            return m_text;
        QFile file(m_file.fileName());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
    int count(const QString &needle) { return int(text().count(needle)); }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QString m_text;
};

/// Turns the event loop until condition holds or the deadline passes.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

template <typename T> struct TaskState {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> driveTask(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state) {
    try {
        state->value.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

inline QCoro::Task<void> driveVoid(QCoro::Task<void> task, std::shared_ptr<TaskState<bool>> state) {
    try {
        co_await std::move(task);
        state->value = true;
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

/// Runs a task on the event loop with a deadline; its exception is rethrown here.
/// (QCoro::waitFor would hang for good on a task that throws.)
template <typename T> T runTask(QCoro::Task<T> task, int timeoutMs = 20000) {
    auto state = std::make_shared<TaskState<T>>();
    auto driver = driveTask<T>(std::move(task), state);
    if (!waitUntil([&] { return state->done; }, timeoutMs))
        throw std::runtime_error("the task did not finish in time");
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(*state->value);
}

inline void runTask(QCoro::Task<void> task, int timeoutMs = 20000) {
    auto state = std::make_shared<TaskState<bool>>();
    auto driver = driveVoid(std::move(task), state);
    if (!waitUntil([&] { return state->done; }, timeoutMs))
        throw std::runtime_error("the task did not finish in time");
    if (state->error)
        std::rethrow_exception(state->error);
}
