/*
 * Refreshes a configuration by building a fresh record from the same source path, extension and
 * name, and fetching it. On success it copies the subscription details back to the listed record.
 * If the engine is running that source, it switches to the fresh record and re-applies the mode it
 * read beforehand. refreshWithNotices wraps this in progress, success and failure notices and
 * saves the subscription on success.
 */
#include "pages/clash_config/clash_config_helper.h"

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "pages/clash_config/clash_config_ex.h"
#include "shell/frame/toast.h"
#include "shell/localisation/s.h"

ClashConfigHelper *ClashConfigHelper::getInstance() {
    static ClashConfigHelper instance;
    return &instance;
}

QCoro::Task<bool> ClashConfigHelper::doRefConfig(ClashConfigPtr config) {
    const std::optional<QString> error = co_await refreshConfig(std::move(config));
    co_return !error;
}

QCoro::Task<std::optional<QString>> ClashConfigHelper::refreshConfig(ClashConfigPtr config) {
    // The fetch works on a separate record, so a failed fetch leaves the caller's record and the
    // engine untouched.
    auto fresh = ClashConfig::create(config->sourcePath, config->extension, config->name);
    fresh->name = config->name;
    // The source itself answers: a refresh that only re-read the old copy would report a
    // success the subscription never gave.
    const std::optional<QString> error = co_await ClashConfigEx::fetchConfigEx(fresh);
    // An empty error text counts as success, matching fetchConfigEx's "no text means success".
    if (error && !error->isEmpty())
        co_return error;
    // The list's record shows what the server said and when the copy was last replaced.
    config->subscription = fresh->subscription;
    ClashEngine *engine = ClashEngine::getInstance();
    // The match is by source path, since the engine's current record is a different object from
    // the listed one.
    if (engine->currentConfig && engine->currentConfig->sourcePath == config->sourcePath) {
        // The mode is read before the switch and re-applied after it, so the running mode carries
        // over to the fresh content.
        const QString mode = co_await engine->getMode();
        co_await engine->switchConfig(fresh);
        co_await engine->switchMode(mode);
    }
    co_return std::nullopt;
}

QCoro::Task<void> ClashConfigHelper::refreshWithNotices(ClashConfigPtr config,
                                                       ProxyStorage *storage) {
    Toast::instance()->showProgress(S::current().refreshing());
    const std::optional<QString> error = co_await refreshConfig(config);
    if (!error) {
        // A null storage falls back to the process-wide store.
        co_await (storage ? storage : ProxyStorage::getInstance())->saveSubscription(config);
        Toast::instance()->showSuccess(S::current().refreshSuccess());
    }
    else
        Toast::instance()->showError(refreshFailureText(*error));
}

QString ClashConfigHelper::refreshFailureText(const QString &reason) {
    return S::current().refreshFailure() + QStringLiteral(": ") + reason;
}
