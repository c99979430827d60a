/*
 * Backs the configuration list page. Loading reads all stored configurations into the model and
 * marks the one the engine ran when the page opened. Choosing loads the configuration with the
 * flag's header, then switches the engine while keeping its mode. Refresh goes through the shared
 * helper and then redraws the card. Edit and add open the editor with a callback that forwards the
 * posted value and reloads the list. Deletion takes two steps: tryToDelConfig records the pending
 * row, and confirmDelete or cancelDelete clear it. Coroutines hold QPointers so that awaits
 * finishing after destruction touch nothing.
 */
#include "pages/clash_config/clash_config_list_controller.h"

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "pages/clash_config/clash_config_ex.h"
#include "pages/clash_config/clash_config_helper.h"
#include "pages/clash_config/page_closer.h"
#include "pages/clash_config/subscription_updater.h"
#include "platform/background_task.h"
#include "platform/custom_debug_print.h"
#include "shell/frame/navigator.h"
#include "shell/frame/page_callback.h"
#include "shell/frame/toast.h"
#include "shell/localisation/s.h"
#include "utils/log_redaction.h"

namespace {
const QString kPageName = QStringLiteral("ClashConfigListPage");

// Callbacks set from QML may be any QObject or null; only PageCallback instances are invoked, and
// anything else is ignored.
void callBack(QObject *callback, const QVariant &value) {
    if (auto *page = qobject_cast<PageCallback *>(callback))
        page->call(value);
}
} // namespace

ClashConfigListController::ClashConfigListController(QObject *parent)
    : ClashConfigListController(nullptr, nullptr, parent) {}

ClashConfigListController::ClashConfigListController(ClashEngine *engine, ProxyStorage *storage,
                                                     QObject *parent)
    : QObject(parent), m_services(engine, storage) {
    // An automatic update changes what a card shows: usage, expiry, the last good update.
    connect(SubscriptionUpdates::instance(), &SubscriptionUpdates::updated, this,
            [this](const QString &sourcePath) { m_model.configChanged(sourcePath); });
}

QObject *ClashConfigListController::texts() const {
    return &S::current();
}

QString ClashConfigListController::currentConfigSourcePath() {
    // The path is cached on first use, so later engine switches do not move the highlight; it is
    // empty when the engine runs nothing.
    if (!m_currentConfigSourcePath) {
        const ClashConfigPtr running = m_services.engine()->currentConfig;
        m_currentConfigSourcePath = running ? running->sourcePath : QString();
    }
    return *m_currentConfigSourcePath;
}

void ClashConfigListController::loadConfigs() {
    BackgroundTask::start(loadConfigsTask(), QStringLiteral("load the configuration list"));
}

QCoro::Task<void> ClashConfigListController::loadConfigsTask() {
    // The controller may be destroyed while storage answers; self turns null then and the model is
    // left alone.
    QPointer<ClashConfigListController> self(this);
    const QList<ClashConfigPtr> configs = co_await m_services.storage()->getClashConfigs();
    if (!self)
        co_return;
    QStringList saved;
    for (const ClashConfigPtr &config : configs)
        saved << LogRedaction::savedConfig(config->stringForSave());
    customDebugPrint(QStringLiteral("configs:[") + saved.join(QStringLiteral(", ")) + u']');
    m_model.setConfigs(configs, currentConfigSourcePath());
}

void ClashConfigListController::choose(int row) {
    if (ClashConfigPtr config = m_model.configAt(row))
        BackgroundTask::start(onClashItemChanged(config), QStringLiteral("choose a configuration"));
}

QCoro::Task<void> ClashConfigListController::onClashItemChanged(ClashConfigPtr config) {
    // Choosing the configuration already marked as running does nothing; the comparison uses the
    // cached path, not the engine's live one.
    if (config->sourcePath == currentConfigSourcePath())
        co_return;
    // The engine is guarded because it may be destroyed during the awaits; it is checked before
    // each use that follows a wait.
    QPointer<ClashEngine> runner(m_services.engine());
    Toast::instance()->showProgress();
    const QString mode = co_await runner->getMode();
    const std::optional<QString> error = co_await ClashConfigEx::loadConfigEx(config, false);
    // A non-empty error means the text failed to load, so the engine keeps its configuration and
    // the incorrect-configuration notice is shown.
    if (error && !error->isEmpty()) {
        Toast::instance()->show(S::current().configIncorrect());
        co_return;
    }
    if (!runner)
        co_return;
    co_await runner->switchConfig(config);
    if (!runner)
        co_return;
    // Re-applies the mode read before the load, so switching configurations keeps global or rule
    // mode.
    co_await runner->switchMode(mode);
    Toast::instance()->dismiss();
    // The list page is closed only when it is the top page.
    PageCloser::closeIfTop(kPageName);
}

void ClashConfigListController::refresh(int row) {
    if (ClashConfigPtr config = m_model.configAt(row))
        BackgroundTask::start(doRefConfig(config), QStringLiteral("refresh a configuration"));
}

QCoro::Task<void> ClashConfigListController::doRefConfig(ClashConfigPtr config) {
    co_await ClashConfigHelper::getInstance()->refreshWithNotices(config, m_services.storage());
    // Runs after success and failure alike, so the card re-reads usage and expiry either way.
    m_model.configChanged(config->sourcePath);
}

void ClashConfigListController::edit(int row) {
    if (ClashConfigPtr config = m_model.configAt(row))
        openEditor(config->sourcePath, config->name, ClashConfigEx::clashCompatible(*config));
}

void ClashConfigListController::add() {
    // A new entry starts with an empty URL and name and the flag off.
    openEditor({}, {}, false);
}

void ClashConfigListController::openEditor(const QString &url, const QString &name,
                                           bool clashCompatible) {
    QPointer<ClashConfigListController> self(this);
    // The editor may post after this controller is gone; the weak pointer then makes the callback
    // do nothing.
    const QVariant onPosted = PageCallback::wrap([self](const QVariant &posted) {
        if (!self)
            return;
        // The posted value goes to QML's saved callback first, then the list is reloaded from
        // storage.
        callBack(self->m_configSaved, posted);
        self->loadConfigs();
    });
    Navigator::instance()->push(Navigator::page(QStringLiteral("ConfigEditPage")),
                                {{QStringLiteral("initialUrl"), url},
                                 {QStringLiteral("initialName"), name},
                                 {QStringLiteral("initialClashCompatible"), clashCompatible},
                                 {QStringLiteral("onPosted"), onPosted}});
}

void ClashConfigListController::tryToDelConfig(int row) {
    // A row that configAt cannot resolve leaves nothing pending, so confirmingDelete stays false.
    m_pendingDelete = m_model.configAt(row);
    emit confirmingDeleteChanged();
}

void ClashConfigListController::confirmDelete() {
    // Clearing the pending entry before starting the task means a second confirm starts nothing.
    ClashConfigPtr config = std::exchange(m_pendingDelete, nullptr);
    emit confirmingDeleteChanged();
    if (config)
        BackgroundTask::start(doDelAction(config), QStringLiteral("delete a configuration"));
}

void ClashConfigListController::cancelDelete() {
    m_pendingDelete = nullptr;
    emit confirmingDeleteChanged();
}

QCoro::Task<void> ClashConfigListController::doDelAction(ClashConfigPtr config) {
    QPointer<ClashConfigListController> self(this);
    // The path is copied before the wait, so the callback receives it even though the record is
    // dropped from storage.
    const QString sourcePath = config->sourcePath;
    const QList<ClashConfigPtr> remaining =
        co_await m_services.storage()->delClashConfig(sourcePath);
    if (!self)
        co_return;
    // The model is rebuilt from the list storage returns after the delete, not by removing one
    // row.
    m_model.setConfigs(remaining, currentConfigSourcePath());
    callBack(m_configDeleted, sourcePath);
}
