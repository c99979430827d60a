#pragma once

#include "engine/connections_feed.h"
#include "pages/connections/connection_list_model.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class ControllerClient;

/// The connections page's logic: follows the running core's connections while the page is
/// open, filters them, and closes one or all of them. When no core answers, the page says so
/// instead of showing an empty list, and the feed keeps asking until one does.
class ConnectionsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that opens the connections page")
    Q_PROPERTY(QObject *texts READ texts CONSTANT)
    Q_PROPERTY(ConnectionListModel *connections READ connections CONSTANT)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    /// A core answers and its connections are listed.
    Q_PROPERTY(bool coreRunning READ coreRunning NOTIFY stateChanged)
    /// What the page shows in place of the list: no core, no connections; empty otherwise.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    /// Requests go through `client`; null: the engine's, to the core the app runs.
    explicit ConnectionsController(ControllerClient *client = nullptr, QObject *parent = nullptr);

    QObject *texts() const;
    ConnectionListModel *connections() { return &m_model; }
    QString filter() const { return m_model.filter(); }
    void setFilter(const QString &filter);
    bool coreRunning() const { return m_feed.state() == ConnectionsFeed::State::Connected; }
    QString notice() const;
    ConnectionsFeed &feed() { return m_feed; }

    /// The page opened: follow the core.
    Q_INVOKABLE void start();
    /// The page closes.
    Q_INVOKABLE void stop();
    /// A row's close button.
    Q_INVOKABLE void close(const QString &id);
    Q_INVOKABLE void closeAll();

    /// True when the core took the request; a failure is logged and shown.
    QCoro::Task<bool> closeTask(QString id);
    QCoro::Task<bool> closeAllTask();

signals:
    void filterChanged();
    void stateChanged();
    void noticeChanged();

private:
    void updateNotice();

    ControllerClient *m_client;
    ConnectionListModel m_model;
    ConnectionsFeed m_feed;
    QString m_notice;
};
