/*
 * Drives the configuration detail page from the engine's current configuration. On construction,
 * start() subscribes to engine switches and storage changes and begins the first loads. Each load
 * puts the current configuration into the ConfigDetailModel and adds or removes a synthesized
 * "GLOBAL" group at the front, according to the engine's mode. One changed signal refreshes all
 * the QML properties. activate opens the node page with a new ProxyListController for a group or
 * provider row. The destructor undoes the switch connection and the storage listener.
 */
#include "pages/clash_config/clash_config_widget_controller.h"

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"
#include "pages/clash_config/clash_config_helper.h"
#include "pages/proxy/proxy_list_controller.h"
#include "platform/background_task.h"
#include "platform/custom_debug_print.h"
#include "shell/frame/navigator.h"
#include "shell/localisation/s.h"

#include <functional>

ClashConfigWidgetController::ClashConfigWidgetController(QObject *parent)
    : ClashConfigWidgetController(nullptr, nullptr, parent) {}

ClashConfigWidgetController::ClashConfigWidgetController(ClashEngine *engine, ProxyStorage *storage,
                                                         QObject *parent)
    : QObject(parent), m_services(engine, storage) {
    start();
}

ClashConfigWidgetController::~ClashConfigWidgetController() {
    QObject::disconnect(m_configChangedSubscription);
    // A listener id of 0 means none was added, so there is nothing to remove.
    if (m_listenerId)
        m_services.storage()->removeListener(m_listenerId);
}

QObject *ClashConfigWidgetController::texts() const {
    return &S::current();
}

void ClashConfigWidgetController::start() {
    m_configChangedSubscription = connect(
        m_services.engine(), &ClashEngine::switchConfigStream, this, [this](ClashConfigPtr) {
            // Every configuration switch the engine announces rebuilds the rows through
            // onClashConfigChanged in the background.
            BackgroundTask::start(onClashConfigChanged(), QStringLiteral("follow a switch"));
        });
    QPointer<ClashConfigWidgetController> self(this);
    BackgroundTask::start(
        [](QPointer<ClashConfigWidgetController> self, ProxyStorage *store) -> QCoro::Task<void> {
            // The result is discarded; the wait only makes the groups load again once the stored
            // current configuration has been read.
            co_await store->getCurrentClashConfig();
            if (self)
                co_await self->loadGroups();
        }(self, m_services.storage()),
        QStringLiteral("read the current configuration"));
    // The listener holds a weak pointer, so a storage notice that arrives after destruction does
    // nothing.
    m_listenerId = m_services.storage()->addListener([self] {
        if (self)
            self->reload();
    });
    // This load and the one queued after the storage read can overlap; loadGroups is written to
    // tolerate that.
    reload();
}

void ClashConfigWidgetController::reload() {
    BackgroundTask::start(loadGroups(), QStringLiteral("load groups"));
}

QString ClashConfigWidgetController::name() const {
    return hasConfig() ? m_sections.config()->name : QString();
}

bool ClashConfigWidgetController::refreshable() const {
    // Only configurations fetched over HTTP can be refreshed.
    return hasConfig() && m_sections.config()->fromHttp();
}

QString ClashConfigWidgetController::notice() const {
    if (!hasConfig() || m_sections.config()->subscriptionExtensions.isEmpty())
        return {};
    // When several subscription extensions exist, only the first description is shown.
    return m_sections.config()->subscriptionExtensions.first().description;
}

QList<ProxyGroupPtr> ClashConfigWidgetController::groups() const {
    return hasConfig() ? m_sections.config()->proxyGroups : QList<ProxyGroupPtr>();
}

QCoro::Task<void> ClashConfigWidgetController::loadGroups() {
    customDebugPrint(QStringLiteral("loadGroups"));
    QPointer<ClashConfigWidgetController> self(this);
    // The configuration is taken before the mode wait, so the "GLOBAL" edit below applies to it
    // even if the engine switches meanwhile.
    const ClashConfigPtr config = m_services.engine()->currentConfig;
    // The same configuration keeps its rows (and the list its scroll position).
    if (m_sections.config() != config) {
        m_sections.setConfig(config);
        emit changed();
    }
    const QString mode = co_await m_services.engine()->getMode();
    if (!self)
        co_return;
    // No wait between the check and the change: overlapping loads add one "GLOBAL" only. In
    // Rule mode the added one goes again; a group of that name the document defines stays.
    if (config) {
        QList<ProxyGroupPtr> &groups = config->proxyGroups;
        const bool global = mode.toLower() == u"global";
        // Detection goes by name only, while removal also requires isAddedGlobal, so a "GLOBAL"
        // group the document defines is never removed.
        const bool shown = !groups.isEmpty() && groups.first()->name() == u"GLOBAL";
        std::function<void()> change;
        // The lambdas capture groups by reference and run before this block ends, so the reference
        // stays valid.
        if (global && !shown)
            change = [&] { groups.insert(0, ProxyGroup::global()); };
        else if (!global && shown && groups.first()->isAddedGlobal())
            change = [&] { groups.removeFirst(); };
        // When the model shows this configuration, the edit runs through m_sections.update;
        // otherwise the list belongs to a configuration not shown and is changed directly.
        if (change && m_sections.config() == config)
            m_sections.update(change);
        else if (change)
            change();
    }
    customDebugPrint(QStringLiteral("mode:") + mode);
    // Emitted even when nothing changed, so name, notice and groups are re-read after every load.
    emit changed();
}

QCoro::Task<void> ClashConfigWidgetController::onClashConfigChanged() {
    QStringList extensions;
    if (const ClashConfigPtr config = m_services.engine()->currentConfig)
        for (const SubscriptionExtension &extension : config->subscriptionExtensions)
            extensions << extension.toString();
    customDebugPrint(QStringLiteral("subscriptionExtensionList:[") +
                     extensions.join(QStringLiteral(", ")) + u']');
    // A switch may be a refresh in place (the same record, a new text): the rows are rebuilt.
    m_sections.setConfig(m_services.engine()->currentConfig);
    emit changed();
    co_await loadGroups();
}

void ClashConfigWidgetController::refresh() {
    if (const ClashConfigPtr config = m_services.engine()->currentConfig)
        BackgroundTask::start(ClashConfigHelper::getInstance()->refreshWithNotices(config, m_services.storage()),
                              QStringLiteral("refresh the configuration"));
}

void ClashConfigWidgetController::activate(int row) {
    const ConfigDetailModel::Entry entry = m_sections.entryAt(row);
    const ClashConfigPtr config = m_sections.config();
    // Without a configuration, no row can open anything.
    if (!config)
        return;
    ProxyListController *page = nullptr;
    switch (entry.kind) {
    case ConfigDetailModel::Kind::header:
        m_sections.toggleSection(row);
        return;
    case ConfigDetailModel::Kind::group:
        // Group rows index proxyGroups, including an added "GLOBAL" at position 0; provider rows
        // index proxyProviders in the order of its values().
        page = new ProxyListController(config->proxyGroups.at(entry.index), nullptr,
                                       m_services.engine(), m_services.storage());
        break;
    case ConfigDetailModel::Kind::provider:
        page = new ProxyListController(nullptr, config->proxyProviders.values().at(entry.index),
                                       m_services.engine(), m_services.storage());
        break;
    default:
        return;
    }
    // Parentless: the page owns its controller and deletes it when it closes.
    Navigator::instance()->push(Navigator::page(QStringLiteral("ProxyListPage")),
                                {{QStringLiteral("controller"), QVariant::fromValue(page)}});
    // The proxies are loaded after the push, once the page holds its controller.
    page->loadProxies();
}
