/*
 * Drives one WebSocket feed through a delayed connect: open() closes any current socket and starts
 * a single-shot timer whose timeout runs connectNow. connectNow makes the socket, wires its
 * signals and opens it with the request from m_requestFor. The live socket is kept in a QPointer
 * owned by the caller, so whoever holds it sees it cleared as soon as the feed drops or closes it.
 * Incoming text goes to the text handler when one is set; otherwise it is parsed and handed to the
 * JSON handler. Failures are logged once per distinct reason and reported through lost at most
 * once per connection.
 */
#include "engine/core_feed.h"

#include "platform/custom_debug_print.h"

#include <QJsonDocument>

CoreFeed::CoreFeed(QString path, QString what, QPointer<QWebSocket> &socket, RequestFor requestFor,
                   Handler handler, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_what(std::move(what)), m_socket(socket),
      m_requestFor(std::move(requestFor)), m_handler(std::move(handler)) {
    m_delay.setSingleShot(true);
    connect(&m_delay, &QTimer::timeout, this, &CoreFeed::connectNow);
}

void CoreFeed::setTextHandler(std::function<void(const QString &)> handler) {
    m_textHandler = std::move(handler);
}

void CoreFeed::open(std::chrono::milliseconds delay) {
    // Closing first means a second open restarts the delay and never leaves two sockets.
    close();
    m_delay.start(delay);
}

void CoreFeed::close() {
    // A connect still waiting for its delay belongs to the socket being closed.
    m_delay.stop();
    // The pointer is copied and the shared one cleared before closing, so the holder already sees
    // no socket when close emits anything.
    if (QPointer<QWebSocket> socket = m_socket) {
        m_socket.clear();
        // Closed on purpose: nothing of it is reported any more.
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
}

void CoreFeed::reportLost() {
    // A failed socket may report both an error and its end.
    if (m_lostReported)
        return;
    m_lostReported = true;
    emit lost();
}

void CoreFeed::connectNow() {
    // Times passed to the handler count from here, the start of the connect attempt, not from the
    // socket's connected signal.
    m_since.start();
    m_lostReported = false;
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    connect(socket, &QWebSocket::textMessageReceived, this, &CoreFeed::receive);
    connect(socket, &QWebSocket::connected, this, [this] {
        // Clearing the remembered failure lets the next failure after a good connection be logged
        // again.
        m_loggedFailure.clear();
        emit connected();
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (m_socket == socket)
            reportLost();
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                const QString failure = QStringLiteral("failed to get ") + m_what +
                                        QStringLiteral(" from clash due to ") +
                                        socket->errorString();
                if (failure != m_loggedFailure) {
                    customDebugPrint(failure);
                    m_loggedFailure = failure;
                }
                // A socket that errs while connected is kept, and its end is reported later
                // through disconnected. One that never connected is dropped here, with its signals
                // cut so its own disconnected cannot report a second time.
                if (m_socket == socket && socket->state() != QAbstractSocket::ConnectedState) {
                    m_socket.clear();
                    socket->disconnect(this);
                    socket->deleteLater();
                    reportLost();
                }
            });
    socket->open(m_requestFor(m_path));
}

void CoreFeed::receive(const QString &message) {
    if (m_textHandler) {
        m_textHandler(message);
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    if (!document.isObject()) {
        customDebugPrint(m_what + QStringLiteral(" message is no JSON object"));
        return;
    }
    try {
        m_handler(document.object(), std::chrono::milliseconds(m_since.elapsed()));
    } catch (const std::exception &e) {
        // Only std::exception is caught; the message is dropped and the feed keeps going.
        customDebugPrint(QString::fromUtf8(e.what()));
    }
}
