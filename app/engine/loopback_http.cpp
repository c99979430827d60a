/*
 * Sends a single HTTP/1.1 GET over a raw QTcpSocket and reads until the reply is whole. get
 * connects with the time left of one overall deadline and writes the request with Connection:
 * close. It then loops: append what arrived, ask parseReply whether the reply is complete,
 * otherwise wait for more. parseReply is pure, deciding from the bytes and whether the peer
 * closed. Failures come back in errorText rather than as exceptions.
 */
#include "engine/loopback_http.h"

#include <QCoroAbstractSocket>
#include <QDeadlineTimer>
#include <QTcpSocket>

namespace {

// 4 << 20 is 4 MiB; a reply still incomplete beyond that is abandoned.
constexpr qsizetype kMaxReply = 4 << 20;

} // namespace

std::optional<HttpResponse> LoopbackHttp::parseReply(const QByteArray &data, bool closed) {
    // Without the blank line that ends the head, the reply is incomplete while the connection is
    // open, and broken once it is closed.
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (!closed)
            return std::nullopt;
        HttpResponse broken;
        broken.errorText = QStringLiteral("the service closed the connection without a reply");
        return broken;
    }
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    // Example: "HTTP/1.1 204 No Content" splits into "HTTP/1.1", "204", …; the second word must
    // parse as an integer.
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    bool statusOk = false;
    const int status = statusLine.value(1).toInt(&statusOk);
    HttpResponse response;
    if (!statusLine.value(0).startsWith("HTTP/") || !statusOk) {
        response.errorText = QStringLiteral("the service did not answer in HTTP");
        return response;
    }
    qsizetype contentLength = -1;
    // Header names match case-insensitively; if Content-Length repeats, the last one wins.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            contentLength = line.mid(colon + 1).trimmed().toLongLong();
    }
    const QByteArray body = data.mid(headEnd + 4);
    // With a length, a short body waits for more; once the peer has closed, the partial body is
    // returned as it stands.
    if (contentLength >= 0 && body.size() < contentLength && !closed)
        return std::nullopt;
    // Without a length, only the peer closing the connection marks the end of the body.
    if (contentLength < 0 && !closed)
        return std::nullopt;
    response.replied = true;
    response.status = status;
    // Bytes past Content-Length are dropped; e.g. length 2 with body "okXY" keeps "ok".
    response.body = contentLength >= 0 ? body.left(contentLength) : body;
    // A complete reply with a non-ok status still counts as replied, with the status named in
    // errorText.
    if (!response.ok())
        response.errorText = QStringLiteral("HTTP status %1").arg(status);
    return response;
}

QCoro::Task<HttpResponse> LoopbackHttp::get(QUrl url, std::chrono::milliseconds timeout,
                                            QString bearer) {
    const QDeadlineTimer deadline(timeout);
    QTcpSocket socket;
    // Each wait gets what is left of the one deadline, at least 1 ms, so a spent deadline still
    // yields a positive wait.
    auto remaining = [&deadline] {
        return std::max(std::chrono::milliseconds(1),
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline.remainingTimeAsDuration()));
    };
    HttpResponse failure;
    // Named, not temporaries: g++ 12 mishandles temporaries bound to a coroutine's references.
    const QString host = url.host();
    const auto connectTimeout = remaining();
    // url.port(80) supplies 80 when the URL names no port.
    const bool connected = co_await qCoro(socket).connectToHost(
        host, quint16(url.port(80)), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol,
        connectTimeout);
    if (!connected) {
        failure.errorText = QStringLiteral("cannot reach the service: ") + socket.errorString();
        co_return failure;
    }
    // The request target keeps only the encoded path and query, e.g. "/path?x=1".
    const QByteArray target =
        url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    // A secret that could end the header line is not sent: it cannot be the right one anyway.
    const QByteArray authorization =
        bearer.isEmpty() || bearer.contains(u'\r') || bearer.contains(u'\n')
            ? QByteArray()
            : "Authorization: Bearer " + bearer.toUtf8() + "\r\n";
    // An empty path is sent as "/"; Host carries the URL's authority, including its port.
    socket.write("GET " + (target.isEmpty() ? QByteArray("/") : target) +
                 " HTTP/1.1\r\nHost: " + url.authority().toUtf8() + "\r\n" + authorization +
                 "Connection: close\r\n\r\n");
    QByteArray data;
    while (true) {
        data += socket.readAll();
        // Closure is checked after reading, so bytes that arrived before the close are still
        // parsed.
        const bool closed = socket.state() != QAbstractSocket::ConnectedState;
        if (const auto reply = parseReply(data, closed))
            co_return *reply;
        if (closed)
            break;
        // The size and time limits apply only while the reply is still incomplete and the
        // connection is open.
        if (data.size() > kMaxReply) {
            failure.errorText = QStringLiteral("the service's reply is too large");
            co_return failure;
        }
        if (deadline.hasExpired()) {
            failure.errorText = QStringLiteral("the service did not answer in time");
            co_return failure;
        }
        // The wait's result is ignored: the next round reads again and rechecks the state and the
        // deadline.
        co_await qCoro(socket).waitForReadyRead(remaining());
    }
    failure.errorText = QStringLiteral("the service closed the connection without a reply");
    co_return failure;
}
