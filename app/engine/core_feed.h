#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWebSocket>

#include <chrono>
#include <functional>

/// One of the core's WebSocket feeds ("/traffic", "/connections"): connects a while after it
/// is opened, hands every message that is a JSON object on, and logs what goes wrong. A
/// connection that fails is dropped; nothing reconnects until the next open().
class CoreFeed : public QObject {
    Q_OBJECT
public:
    /// Gets one message and the time since its connection began; a throw drops the message
    /// (logged), later ones are still handled.
    using Handler = std::function<void(const QJsonObject &, std::chrono::milliseconds)>;
    /// The request that opens the feed at `path`, made when the connection starts.
    using RequestFor = std::function<QNetworkRequest(const QString &path)>;

    /// `what` names the feed in log lines ("traffic"); the open socket is kept in `socket`.
    CoreFeed(QString path, QString what, QPointer<QWebSocket> &socket, RequestFor requestFor,
             Handler handler, QObject *parent = nullptr);

    /// Hands each message on as it came, unparsed, instead of to the handler: for a feed whose
    /// messages are large enough to be read off the window's thread.
    void setTextHandler(std::function<void(const QString &)> handler);

    /// Closes the feed, then connects after `delay`.
    void open(std::chrono::milliseconds delay);
    /// Closes the socket and cancels a connect still waiting; harmless when closed.
    void close();

signals:
    /// The socket is open: the core answers.
    void connected();
    /// A connect failed, or the core ended an open socket; not sent for close().
    void lost();

private:
    void connectNow();
    void reportLost();
    void receive(const QString &message);

    QString m_path;
    QString m_what;
    QPointer<QWebSocket> &m_socket;
    RequestFor m_requestFor;
    Handler m_handler;
    std::function<void(const QString &)> m_textHandler;
    QTimer m_delay;
    QElapsedTimer m_since;
    bool m_lostReported = false;
    /// The last failure logged since the feed was last connected: a feed retrying against a
    /// core that is not running logs its reason once, not on every attempt.
    QString m_loggedFailure;
};
