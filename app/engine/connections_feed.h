#pragma once

#include "engine/connection_info.h"
#include "engine/core_feed.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocket>

#include <chrono>
#include <memory>
#include <optional>

/// The core's "/connections" feed with every connection, for a screen that lists them. A
/// message of 5,000 connections is megabytes of JSON: it is read on a worker thread, one at a
/// time; a message that comes while one is read waits, and a newer one replaces it. While
/// started, the feed connects again a while after the core went away or did not answer, so the
/// screen sees the core come back.
class ConnectionsFeed : public QObject {
    Q_OBJECT
public:
    enum class State { Stopped, Connecting, Connected, Unreachable };
    Q_ENUM(State)

    static constexpr std::chrono::milliseconds kRetryDelay{2000};

    explicit ConnectionsFeed(CoreFeed::RequestFor requestFor, QObject *parent = nullptr);
    ~ConnectionsFeed() override;

    /// Connects now; harmless when started.
    void start();
    /// Closes the socket; a message being read is still delivered.
    void stop();
    State state() const { return m_state; }

signals:
    void stateChanged(ConnectionsFeed::State state);
    /// One message, read; the list is shared, never changed after.
    void listReceived(std::shared_ptr<const ConnectionList> list);

private:
    void setState(State state);
    void receive(const QString &message);
    void readNext(QString message);
    void readFinished();

    QPointer<QWebSocket> m_socket;
    CoreFeed m_feed;
    State m_state = State::Stopped;
    /// What the worker made of one message: the list, or why there is none.
    struct Read {
        std::shared_ptr<const ConnectionList> list;
        QString error;
    };
    QFutureWatcher<Read> m_reading;
    /// The newest message that came while another was read.
    std::optional<QString> m_waiting;
};
