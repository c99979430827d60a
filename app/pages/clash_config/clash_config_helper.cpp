#include "pages/clash_config/clash_config_helper.h"

#include "engine/clash_engine.h"
#include "pages/clash_config/clash_config_ex.h"
#include "shell/frame/toast.h"
#include "shell/localisation/s.h"

ClashConfigHelper *ClashConfigHelper::getInstance() {
    static ClashConfigHelper instance;
    return &instance;
}

QCoro::Task<bool> ClashConfigHelper::doRefConfig(ClashConfigPtr config) {
    auto fresh = ClashConfig::create(config->sourcePath, config->extension, config->name);
    fresh->name = config->name;
    const std::optional<QString> error = co_await ClashConfigEx::loadConfigEx(fresh, true);
    if (error && !error->isEmpty())
        co_return false;
    ClashEngine *engine = ClashEngine::getInstance();
    if (engine->currentConfig && engine->currentConfig->sourcePath == config->sourcePath) {
        const QString mode = co_await engine->getMode();
        co_await engine->switchConfig(fresh);
        co_await engine->switchMode(mode);
    }
    co_return true;
}

QCoro::Task<void> ClashConfigHelper::refreshWithNotices(ClashConfigPtr config) {
    Toast::instance()->showProgress(S::current().refreshing());
    const bool refreshed = co_await doRefConfig(config);
    if (refreshed)
        Toast::instance()->showSuccess(S::current().refreshSuccess());
    else
        Toast::instance()->showError(S::current().refreshFailure());
}
