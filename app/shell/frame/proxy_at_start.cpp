/*
 * Turns the proxy on after launch when the setting asks for it. startForApp() checks the setting
 * and starts run() in the background. run() polls every 200 ms until the engine is initialized,
 * the engine is gone or the patience runs out. It then reads the status and turns the proxy on
 * unless the status is 1.
 */
#include "shell/frame/proxy_at_start.h"

#include "engine/clash_engine.h"
#include "platform/background_task.h"
#include "platform/custom_debug_print.h"
#include "platform/preferences_store.h"
#include "shell/frame/tray_settings.h"

#include <QCoroTimer>
#include <QDeadlineTimer>

QCoro::Task<void> ProxyAtStart::run(QPointer<ClashEngine> engine, PreferencesStore &store,
                                    std::chrono::milliseconds patience) {
    if (!TraySettings::proxyOnAtStart(store))
        co_return;
    const QDeadlineTimer deadline(patience);
    while (engine && !engine->isInitialized && !deadline.hasExpired())
        co_await QCoro::sleepFor(std::chrono::milliseconds(200));
    // The engine is a QPointer, so its destruction during the wait ends the task quietly.
    if (!engine)
        co_return;
    if (!engine->isInitialized) {
        customDebugPrint(QStringLiteral("proxy at start: the core did not start in time, the "
                                        "proxy stays off"));
        co_return;
    }
    const int status = co_await engine->getProxyStatus();
    // Checked again after the await, since the engine may have gone while the status was being
    // fetched.
    if (!engine || status == 1)
        co_return;
    customDebugPrint(QStringLiteral("proxy at start: turning the proxy on"));
    co_await engine->turnOnProxy();
}

void ProxyAtStart::startForApp() {
    // Off (the default): the engine is left to the home page to create.
    if (!TraySettings::proxyOnAtStart())
        return;
    BackgroundTask::start(run(ClashEngine::getInstance(), PreferencesStore::instance()),
                          QStringLiteral("proxy at start"));
}
