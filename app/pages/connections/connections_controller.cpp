/*
 * Connects a ConnectionsFeed to a ConnectionListModel and exposes both, plus a notice text, to
 * QML. Feed messages reach the model only while the feed state is Connected, stamped with the
 * current time. Any state change that leaves Connected clears the model. The notice is recomputed
 * on every feed state change and every change in row count. Closing one or all connections runs as
 * a background task through the controller client; failures raise an error toast.
 */
#include "pages/connections/connections_controller.h"

#include "engine/clash_engine.h"
#include "engine/controller_client.h"
#include "platform/background_task.h"
#include "shell/frame/toast.h"
#include "shell/localisation/s.h"

#include <QDateTime>
#include <QPointer>

ConnectionsController::ConnectionsController(ControllerClient *client, QObject *parent)
    : QObject(parent), m_client(client ? client : &ClashEngine::getInstance()->controller()),
      m_feed([client = m_client](const QString &path) { return client->socketRequest(path); }) {
    connect(&m_feed, &ConnectionsFeed::listReceived, this,
            [this](std::shared_ptr<const ConnectionList> list) {
                // A message read after the core went away is old news.
                if (coreRunning())
                    m_model.apply(std::move(list), QDateTime::currentMSecsSinceEpoch());
            });
    connect(&m_feed, &ConnectionsFeed::stateChanged, this, [this] {
        // Connecting, Stopped and Unreachable all clear the rows, so no stale list outlives the
        // core.
        if (!coreRunning())
            m_model.clear();
        emit stateChanged();
        // Called after stateChanged, so the notice follows the new state; countChanged from the
        // clear above may already have updated it once.
        updateNotice();
    });
    connect(&m_model, &ConnectionListModel::countChanged, this,
            &ConnectionsController::updateNotice);
}

QObject *ConnectionsController::texts() const {
    return &S::current();
}

void ConnectionsController::setFilter(const QString &filter) {
    if (filter == m_model.filter())
        return;
    m_model.setFilter(filter);
    emit filterChanged();
}

QString ConnectionsController::notice() const {
    return m_notice;
}

void ConnectionsController::updateNotice() {
    QString notice;
    // Unreachable explains that no core runs, and Connected with zero shown rows says there are
    // none. The other states leave the notice empty.
    switch (m_feed.state()) {
    case ConnectionsFeed::State::Unreachable:
        notice = S::current().coreNotRunning();
        break;
    case ConnectionsFeed::State::Connected:
        if (m_model.count() == 0)
            notice = S::current().connectionsEmpty();
        break;
    case ConnectionsFeed::State::Stopped:
    case ConnectionsFeed::State::Connecting:
        break;
    }
    // noticeChanged fires only when the text actually differs.
    if (notice == m_notice)
        return;
    m_notice = notice;
    emit noticeChanged();
}

void ConnectionsController::start() {
    m_feed.start();
}

void ConnectionsController::stop() {
    m_feed.stop();
}

void ConnectionsController::close(const QString &id) {
    // The task runs detached; its bool result only matters to callers that await closeTask
    // directly.
    BackgroundTask::start(closeTask(id), QStringLiteral("close connection"));
}

void ConnectionsController::closeAll() {
    BackgroundTask::start(closeAllTask(), QStringLiteral("close all connections"));
}

QCoro::Task<bool> ConnectionsController::closeTask(QString id) {
    const HttpResponse response = co_await m_client->closeConnection(id);
    // When logFailure returns true, the task reports true with no toast; otherwise the user sees
    // the close-failed error and the task returns false.
    if (ControllerClient::logFailure(response, QStringLiteral("close connection ") + id +
                                                   QStringLiteral(" failed: ")))
        co_return true;
    Toast::instance()->showError(S::current().connectionsCloseFailed());
    co_return false;
}

QCoro::Task<bool> ConnectionsController::closeAllTask() {
    const HttpResponse response = co_await m_client->closeAllConnections();
    // Same handling as closeTask, with one shared error text for both.
    if (ControllerClient::logFailure(response, QStringLiteral("close all connections failed: ")))
        co_return true;
    Toast::instance()->showError(S::current().connectionsCloseFailed());
    co_return false;
}
