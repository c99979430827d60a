#pragma once

#include "clash/clash_config.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

class ProxyStorage;

/// Where screens learn of automatic updates, whether or not an updater runs in this process.
class SubscriptionUpdates : public QObject {
    Q_OBJECT
public:
    static SubscriptionUpdates *instance();

signals:
    void updated(QString sourcePath, bool ok);
};

/// Keeps subscriptions fresh while the app (or orvanta-cli run) is up: every so often each
/// http configuration whose interval has passed since its last good update is fetched again
/// through the same path as the refresh button, so a text that fails the check never replaces
/// the working copy. The interval is the user's choice from the editor, else the one the
/// server sent; "off" leaves the subscription alone.
class SubscriptionUpdater : public QObject {
    Q_OBJECT
public:
    /// hour is the length of an interval hour (shortened by tests); tick how often the list is
    /// looked over.
    explicit SubscriptionUpdater(ProxyStorage &storage,
                                 std::chrono::milliseconds hour = std::chrono::hours(1),
                                 std::chrono::milliseconds tick = std::chrono::minutes(1),
                                 QObject *parent = nullptr);

    /// The process-wide updater over the app's store (made on first use, not started).
    static SubscriptionUpdater *forApp();
    /// Starts forApp(); a second call changes nothing.
    static void startForApp();

    void start();
    void stop();
    /// One look over the list: updates what is due, one after the other, and saves details a
    /// fetch elsewhere (the background refresh of a load) left in memory only.
    QCoro::Task<void> updateDue();

    /// The hours between updates: the user's setting when there is one (0 = off), else the
    /// server's; nothing means no automatic update.
    static std::optional<int> intervalHours(const ClashConfig &config);

signals:
    /// After each automatic update, with its outcome.
    void updated(QString sourcePath, bool ok);

private:
    bool isDue(const ClashConfig &config, const QDateTime &now) const;

    ProxyStorage &m_storage;
    std::chrono::milliseconds m_hour;
    QTimer m_timer;
    QDateTime m_startedAt;
    /// The last attempt per source path: a failing server is asked again only an interval later.
    QHash<QString, QDateTime> m_lastAttempt;
    /// The details per source path as last saved here.
    QHash<QString, QJsonObject> m_savedDetails;
    bool m_busy = false;
};
