/*
 * Runs periodic automatic refreshes of http subscriptions. A timer tick starts updateDue in the
 * background. It skips rounds while one is still running and checks each stored configuration with
 * isDue against its interval. A due configuration is refreshed through ClashConfigHelper, its
 * details are saved on success, and every outcome is announced on both this updater and the
 * process-wide SubscriptionUpdates hub.
 */
#include "pages/clash_config/subscription_updater.h"

#include "clash/proxy_storage.h"
#include "pages/clash_config/clash_config_ex.h"
#include "pages/clash_config/clash_config_helper.h"
#include "platform/background_task.h"
#include "platform/custom_debug_print.h"
#include "utils/log_redaction.h"

#include <QScopeGuard>

SubscriptionUpdater::SubscriptionUpdater(ProxyStorage &storage, std::chrono::milliseconds hour,
                                         std::chrono::milliseconds tick, QObject *parent)
    : QObject(parent), m_storage(storage), m_hour(hour) {
    m_timer.setInterval(tick);
    // Each timeout starts a new round; updateDue itself refuses to start while an earlier round is
    // still busy.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        BackgroundTask::start(updateDue(), QStringLiteral("subscription auto-update"));
    });
}

SubscriptionUpdates *SubscriptionUpdates::instance() {
    // Created once on first use and never deleted, so screens can connect to it at any time.
    static SubscriptionUpdates *updates = new SubscriptionUpdates();
    return updates;
}

SubscriptionUpdater *SubscriptionUpdater::forApp() {
    static SubscriptionUpdater *updater = new SubscriptionUpdater(*ProxyStorage::getInstance());
    return updater;
}

void SubscriptionUpdater::startForApp() {
    forApp()->start();
}

// A second call while the timer is running leaves the start time as it is; a call after stop
// resets it.
void SubscriptionUpdater::start() {
    if (m_timer.isActive())
        return;
    m_startedAt = QDateTime::currentDateTime();
    m_timer.start();
}

void SubscriptionUpdater::stop() {
    m_timer.stop();
}

// Non-http sources never update automatically. A saved choice of 0 or less means off, and only a
// positive choice is used; without a saved choice, the server's interval applies.
std::optional<int> SubscriptionUpdater::intervalHours(const ClashConfig &config) {
    if (!config.fromHttp())
        return std::nullopt;
    const std::optional<int> chosen = ClashConfigEx::autoUpdateHours(config);
    if (chosen)
        return *chosen > 0 ? chosen : std::nullopt;
    return config.subscription.updateIntervalHours;
}

bool SubscriptionUpdater::isDue(const ClashConfig &config, const QDateTime &now) const {
    const std::optional<int> hours = intervalHours(config);
    if (!hours)
        return false;
    // Counted from the last good update, the last attempt or, for a record never updated
    // here, from the start: the load at start has just fetched it.
    QDateTime since = config.subscription.lastUpdate.value_or(m_startedAt);
    // A recorded attempt counts only if it is later than the last good update.
    if (const auto attempt = m_lastAttempt.constFind(config.sourcePath);
        attempt != m_lastAttempt.constEnd() && *attempt > since)
        since = *attempt;
    // With 12 hours and a one-hour m_hour, the source is due once 12 × 3,600,000 ms have passed
    // since then.
    return since.msecsTo(now) >= qint64(*hours) * m_hour.count();
}

QCoro::Task<void> SubscriptionUpdater::updateDue() {
    // A slow server must not have a second round start on the same records.
    if (m_busy)
        co_return;
    m_busy = true;
    // The scope guard clears the busy flag on every exit from the coroutine, including an early
    // return or an exception.
    const auto release = qScopeGuard([this] { m_busy = false; });
    const QList<ClashConfigPtr> configs = co_await m_storage.getClashConfigs();
    for (const ClashConfigPtr &config : configs) {
        const QDateTime now = QDateTime::currentDateTime();
        if (!isDue(*config, now)) {
            const QJsonObject details = config->subscription.toJson();
            // Details that differ from the last ones saved here are written back; the first time a
            // source is seen, any non-empty details are saved.
            if (!details.isEmpty() && m_savedDetails.value(config->sourcePath) != details) {
                co_await m_storage.saveSubscription(config);
                m_savedDetails.insert(config->sourcePath, details);
            }
            continue;
        }
        // The attempt is recorded before the fetch, so a failing server is asked again only an
        // interval later.
        m_lastAttempt.insert(config->sourcePath, now);
        const std::optional<QString> error =
            co_await ClashConfigHelper::getInstance()->refreshConfig(config);
        const QString source = LogRedaction::url(config->sourcePath);
        if (error) {
            customDebugPrint(QStringLiteral("auto-update of ") + source +
                             QStringLiteral(" failed, the local copy stays: ") + *error);
        } else {
            co_await m_storage.saveSubscription(config);
            m_savedDetails.insert(config->sourcePath, config->subscription.toJson());
            customDebugPrint(QStringLiteral("auto-update of ") + source + QStringLiteral(" done"));
        }
        emit updated(config->sourcePath, !error);
        // The shared hub repeats the signal for screens that do not hold this updater.
        emit SubscriptionUpdates::instance()->updated(config->sourcePath, !error);
    }
}
