/*
 * Streams the core's "/connections" feed through CoreFeed and turns each text message into a
 * ConnectionList on a worker thread. receive hands a message to readNext when no read is running.
 * Otherwise it keeps the message in m_waiting, replacing any older one, and readFinished emits the
 * result and then reads the waiting message. The state goes from Stopped to Connecting, then
 * Connected. It drops to Unreachable on loss, with a reopen after kRetryDelay, and returns to
 * Stopped only through stop().
 */
#include "engine/connections_feed.h"

#include "platform/custom_debug_print.h"

#include <QtConcurrent/QtConcurrentRun>

ConnectionsFeed::ConnectionsFeed(CoreFeed::RequestFor requestFor, QObject *parent)
    : QObject(parent),
      m_feed(
          QStringLiteral("/connections"), QStringLiteral("connections"), m_socket,
          std::move(requestFor), [](const QJsonObject &, std::chrono::milliseconds) {}, this) {
    // The object handler given to CoreFeed does nothing; whole messages arrive here as text, to be
    // parsed off this thread.
    m_feed.setTextHandler([this](const QString &message) { receive(message); });
    connect(&m_feed, &CoreFeed::connected, this, [this] { setState(State::Connected); });
    connect(&m_feed, &CoreFeed::lost, this, [this] {
        // A loss reported after stop() must not reopen the socket.
        if (m_state == State::Stopped)
            return;
        setState(State::Unreachable);
        m_feed.open(kRetryDelay);
    });
    connect(&m_reading, &QFutureWatcher<Read>::finished, this, &ConnectionsFeed::readFinished);
}

ConnectionsFeed::~ConnectionsFeed() {
    m_feed.close();
    // The worker owns its copy of the message; only its result is waited for.
    m_reading.disconnect(this);
    if (m_reading.isRunning())
        m_reading.waitForFinished();
}

void ConnectionsFeed::start() {
    if (m_state != State::Stopped)
        return;
    setState(State::Connecting);
    m_feed.open(std::chrono::milliseconds(0));
}

void ConnectionsFeed::stop() {
    m_feed.close();
    // Drops the waiting message; a read that is already running still emits listReceived when it
    // finishes.
    m_waiting.reset();
    setState(State::Stopped);
}

void ConnectionsFeed::setState(State state) {
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void ConnectionsFeed::receive(const QString &message) {
    if (m_reading.isRunning()) {
        // Overwrites any older waiting message, so at most one waits, and it is always the newest.
        m_waiting = message;
        return;
    }
    readNext(message);
}

void ConnectionsFeed::readNext(QString message) {
    m_reading.setFuture(QtConcurrent::run([message = std::move(message)]() -> Read {
        try {
            return {
                std::make_shared<const ConnectionList>(ConnectionList::fromJson(message.toUtf8())),
                {}};
        } catch (const std::exception &e) {
            return {nullptr, QString::fromUtf8(e.what())};
        }
    }));
}

void ConnectionsFeed::readFinished() {
    Read read = m_reading.future().takeResult();
    if (read.list)
        emit listReceived(std::move(read.list));
    else
        customDebugPrint(read.error);
    // Starts the message that came in during the read, keeping one read at a time.
    if (m_waiting) {
        QString next = std::move(*m_waiting);
        m_waiting.reset();
        readNext(std::move(next));
    }
}
