// Applying the chosen configuration, mode and nodes to the core; which choices apply is
// decided by SelectionResolution.

#include "engine/clash_engine.h"

#include "clash/proxy_storage.h"
#include "engine/ffi_clash_helper.h"
#include "engine/lan_access.h"
#include "platform/background_task.h"
#include "platform/custom_debug_print.h"
#include "plugin/protocol/vandlet_protocol.h"

#include <QFile>
#include <QJsonDocument>

using SelectionResolution::kGlobal;

QCoro::Task<QString> ClashEngine::getMode() {
    const QString mode = co_await m_storage->mode();
    co_return mode.isEmpty() ? QStringLiteral("Rule") : mode;
}

QCoro::Task<void> ClashEngine::switchConfig(ClashConfigPtr config) {
    QPointer<ClashEngine> self(this);
    const QString path = co_await config->getLocalPath();
    if (!self)
        co_return;
    if (!QFile::exists(path)) {
        customDebugPrint(QString::fromUtf8("你应该 要调用一下 loadConfig 来生成 文件"));
        co_return;
    }
    currentConfig = config;
    co_await m_storage->setCurrentClashConfig(config->sourcePath);
    if (!self)
        co_return;
    BackgroundTask::start(applyChanges(), QStringLiteral("applyChanges"));
    _emitLater([this, config] { emit switchConfigStream(config); });
}

QCoro::Task<void> ClashEngine::switchMode(QString mode) {
    QPointer<ClashEngine> self(this);
    co_await m_storage->saveMode(mode);
    if (self)
        BackgroundTask::start(_applyChoices(), QStringLiteral("applyChanges"));
}

QCoro::Task<void> ClashEngine::_deleteConnection() {
    const HttpResponse response =
        co_await m_controller.request("DELETE", QStringLiteral("/connections"));
    customDebugPrint(QString::fromUtf8("切换的时候删除") +
                     (response.replied ? QString::number(response.status) : response.errorText));
}

QCoro::Task<void> ClashEngine::applyChanges() {
    // One apply at a time, so the last one to reach the core carries the last stored choices.
    ++m_configRequests;
    co_await m_applies->request();
}

QCoro::Task<void> ClashEngine::_applyChoices() {
    co_await m_applies->request();
}

QCoro::Task<void> ClashEngine::_applyRound(QPointer<ClashEngine> engine) {
    if (engine)
        co_await engine->_applyChangesNow();
}

QCoro::Task<void> ClashEngine::_applyChangesNow() {
    QPointer<ClashEngine> self(this);
    BackgroundTask::start(_deleteConnection(), QStringLiteral("delete connections"));
    if (!currentConfig)
        co_return;
    co_await _applyConfig();
    if (!self)
        co_return;
    const QString stored = co_await getMode();
    if (!self)
        co_return;
    co_await _applyMode(SelectionResolution::modeToApply(stored));
    if (!self)
        co_return;
    const std::optional<QString> group = co_await currentModeGroupName();
    if (!self || !group)
        co_return;
    // Settles the mode group's choice first: one that the group no longer holds falls back to
    // its first member, which is stored.
    co_await currentNodeName();
    if (!self)
        co_return;
    // Awaited: the round ends only when its choices have reached the core, so a later round's
    // choices always come after them.
    co_await _applySelections(*group);
}

QCoro::Task<std::optional<ListenerSettings>> ClashEngine::_runningListeners() {
    // Asked with the secret of the configuration the core runs.
    const HttpResponse response = co_await m_controller.request("GET", QStringLiteral("/configs"),
                                                                std::nullopt, m_appliedSecret);
    if (!response.ok())
        co_return std::nullopt;
    co_return ListenerSettings::fromCoreReply(QJsonDocument::fromJson(response.body).object());
}

QCoro::Task<void> ClashEngine::_applyConfig() {
    QPointer<ClashEngine> self(this);
    ClashConfigPtr config = currentConfig;
    const QString path = co_await config->getLocalPath();
    if (!self)
        co_return;
    const quint64 request = m_configRequests;
    const int status = co_await getProxyStatus();
    if (!self)
        co_return;
    // Both already run this file as it was last asked for: reloading them would only parse
    // it again (twice with the proxy on: the core's runtime and the delay service's).
    if (request == m_configPushed && status == m_configPushedStatus)
        co_return;
    bool pushed = true;
    if (status == 1) {
        // force=true makes the core reopen its listeners at this configuration's ports, closing
        // the ones the system proxy may point at: only when they must change. A configuration
        // without a port of its own keeps the listeners the system proxy uses.
        // The document's allow-lan counts only with the user's consent; the core keeps its
        // ports on loopback until the controller opens them (below).
        const ListenerSettings wanted =
            ListenerSettings::of(*config).withLanAllowed(LanAccess::allowed());
        const std::optional<ListenerSettings> running = co_await _runningListeners();
        if (!self)
            co_return;
        const std::optional<int> port = ListenerSettings::proxyPort(*config);
        const bool hasPort = port.has_value();
        if (!hasPort)
            customDebugPrint(QStringLiteral("the configuration names no usable port: the proxy "
                                            "keeps the core's listeners"));
        const bool reopen = hasPort && running != wanted;
        const QString configs =
            reopen ? QStringLiteral("/configs?force=true") : QStringLiteral("/configs");
        // The core may still run a configuration with another secret: that one guards the
        // switch, so a refused request is tried once more with it.
        const QString newSecret = ControllerClient::secretFor(*config);
        HttpResponse response =
            co_await m_controller.request("PUT", configs, jsonMember("path", path), newSecret);
        if (!self)
            co_return;
        if (!response.ok() && response.status == 401 && newSecret != m_appliedSecret)
            response = co_await m_controller.request("PUT", configs, jsonMember("path", path),
                                                     m_appliedSecret);
        if (!self)
            co_return;
        pushed = ControllerClient::logFailure(response, QString::fromUtf8("切换配置 Error:["),
                                              QStringLiteral("]"));
        if (pushed) {
            m_appliedSecret = newSecret;
            // Reopened from the document, the ports listen on loopback: the local network
            // only when the user agreed.
            if (reopen && wanted.allowLan)
                co_await _openToLocalNetwork(wanted);
            if (!self)
                co_return;
            // The core serves this configuration's port now: the system proxy follows it. Only
            // after a reopening, so a helper that keeps failing is not asked again and again
            // (each answer comes back as proxySync, which applies once more).
            if (reopen && m_systemProxyPort != port) {
                co_await _turnOnProxyFor(config);
                if (!self)
                    co_return;
            }
        }
    }
    QUrl reload = ControllerClient::delayServiceUrl(QStringLiteral("/reload-config"));
    reload.setQuery(QStringLiteral("path=") + QString::fromLatin1(QUrl::toPercentEncoding(path)),
                    QUrl::StrictMode);
    // The service still asks for the secret of the document it served so far; once it has
    // reloaded, for this one's.
    const QString reloadedSecret = ControllerClient::secretFor(*config);
    const QByteArray put("PUT");
    const QStringList reloadedSecrets{reloadedSecret};
    const HttpResponse response = co_await m_controller.delayService(
        put, reload, jsonMember("path", path), reloadedSecrets);
    const bool reloaded = ControllerClient::logFailure(
        response, QString::fromUtf8("测速切换配置 Error:["), QStringLiteral("]"));
    if (reloaded)
        FFIClashHelper::setDelayServiceSecret(reloadedSecret);
    // The services reload in this process: the runtimes they replaced and the trees they
    // parsed are freed, but the allocator would keep their pages.
    ClashConfig::releaseFreedMemory();
    if (!self)
        co_return;
    // A push that failed is made again by the next round, a choice's included.
    if (pushed && reloaded) {
        m_configPushed = request;
        m_configPushedStatus = status;
    } else {
        m_configPushed = 0;
    }
}

std::optional<QString> ClashEngine::_runningSecret() const {
    if (m_appliedSecret.isEmpty())
        return std::nullopt;
    return m_appliedSecret;
}

QCoro::Task<void> ClashEngine::_openToLocalNetwork(ListenerSettings wanted) {
    QJsonObject ports{{QStringLiteral("allow-lan"), true},
                      {QStringLiteral("bind-address"), wanted.bindAddress}};
    const QByteArray patch("PATCH");
    const QString configs = QStringLiteral("/configs");
    const HttpResponse response =
        co_await m_controller.request(patch, configs, ports, _runningSecret());
    ControllerClient::logFailure(
        response, QStringLiteral("the proxy could not be opened to the local network: "));
}

QCoro::Task<void> ClashEngine::setLanAllowed(bool allowed) {
    QPointer<ClashEngine> self(this);
    const PreferencesStore::Result stored = LanAccess::setAllowed(allowed);
    if (!stored.ok())
        customDebugPrint(QStringLiteral("the local network setting could not be stored: ") +
                         stored.error);
    if (!allowed) {
        // Closed at once, whatever the system proxy does: the core keeps its ports open while
        // the system proxy is off as well.
        QJsonObject loopbackOnly{{QStringLiteral("allow-lan"), false}};
        const QByteArray patch("PATCH");
        const QString configs = QStringLiteral("/configs");
        const HttpResponse response =
            co_await m_controller.request(patch, configs, loopbackOnly, _runningSecret());
        ControllerClient::logFailure(
            response, QStringLiteral("the proxy could not be closed to the local network: "));
        if (!self)
            co_return;
    }
    co_await applyChanges();
}

QCoro::Task<void> ClashEngine::_applyMode(QString mode) {
    QPointer<ClashEngine> self(this);
    const int status = co_await getProxyStatus();
    if (!self || status != 1)
        co_return;
    const HttpResponse response = co_await m_controller.request("PATCH", QStringLiteral("/configs"),
                                                                jsonMember("mode", mode.toLower()));
    ControllerClient::logFailure(response, QString::fromUtf8("设置mode 失败 "));
}

QCoro::Task<void> ClashEngine::_applySelections(QString modeGroup) {
    QPointer<ClashEngine> self(this);
    const ClashConfigPtr config = currentConfig;
    if (!config)
        co_return;
    const SelectionResolution::Choices choices = _storedChoices(config);
    for (const QString &group : SelectionResolution::groupsToApply(*config, modeGroup)) {
        const QString selected = choices(group);
        if (selected.isEmpty())
            continue;
        co_await _applyNode(group, selected);
        if (!self)
            co_return;
    }
}

QCoro::Task<bool> ClashEngine::_applyNode(QString group, QString node) {
    QPointer<ClashEngine> self(this);
    const int status = co_await getProxyStatus();
    if (!self || status != 1)
        co_return false;
    // The group name is one path segment: encode it so "/", "?" or "#" in it stay in it.
    const HttpResponse response = co_await m_controller.request(
        "PUT", QStringLiteral("/proxies/") + QString::fromLatin1(QUrl::toPercentEncoding(group)),
        jsonMember("name", node));
    co_return ControllerClient::logFailure(response,
                                           QString::fromUtf8("切换节点失败 modeGroup:[") + group +
                                               QStringLiteral("] Error:["),
                                           QStringLiteral("]"));
}

// ---- which choices apply ----

SelectionResolution::Choices ClashEngine::_storedChoices(const ClashConfigPtr &config) const {
    return [storage = QPointer<ProxyStorage>(m_storage),
            source = config->sourcePath](const QString &group) {
        return storage ? storage->selectedNodeName(source, group) : QString();
    };
}

QCoro::Task<std::optional<QString>> ClashEngine::currentModeGroupName() {
    QPointer<ClashEngine> self(this);
    const QString mode = co_await getMode();
    if (!self)
        co_return std::nullopt;
    co_return SelectionResolution::modeGroup(currentConfig.get(), mode);
}

std::optional<QString> ClashEngine::_calculateAppliedNodeName(const QString &group) const {
    if (!currentConfig)
        return std::nullopt;
    return SelectionResolution::follow(*currentConfig, _storedChoices(currentConfig), group).node;
}

QCoro::Task<QString> ClashEngine::currentNodeName() {
    QPointer<ClashEngine> self(this);
    const std::optional<QString> group = co_await currentModeGroupName();
    if (!self || !group)
        co_return QString();
    customDebugPrint(QStringLiteral("ModeGroup:") + *group);
    const ClashConfigPtr config = currentConfig;
    const std::optional<SelectionResolution::AppliedSelection> applied =
        config ? std::optional(SelectionResolution::follow(*config, _storedChoices(config), *group))
               : std::nullopt;
    const QString name = applied ? applied->node : QString();
    customDebugPrint(QStringLiteral("currentNodeName:") + name);
    // The selection is checked in the group that holds it (the mode group may hand over to a
    // select group among its members), and against all that group holds: a node a provider
    // brings must not be replaced by the first listed member.
    bool held = config && SelectionResolution::isListedChoice(*config, *applied);
    // Only then are the group's provider and "include-all" nodes loaded.
    if (!held && !name.isEmpty()) {
        held = co_await _groupHoldsNode(name, applied->group);
        if (!self)
            co_return QString();
    }
    if (held)
        co_return QString(name);
    const QString fallback = _getDefaultNodeName(*group);
    if (fallback.isEmpty() || !currentConfig)
        co_return QString();
    co_await m_storage->saveSelectedNodeName(currentConfig->sourcePath, fallback, *group);
    if (!self)
        co_return QString();
    co_return _calculateAppliedNodeName(*group).value_or(QString());
}

QCoro::Task<bool> ClashEngine::_groupHoldsNode(QString node, QString group) {
    const ClashConfigPtr config = currentConfig;
    const ProxyGroupPtr found =
        config && group != kGlobal ? config->proxyGroupMap.value(group) : ProxyGroupPtr();
    if (!found)
        co_return false;
    const QList<std::shared_ptr<ClashNode>> members = co_await found->members(config);
    co_return std::any_of(members.begin(), members.end(),
                          [&node](const auto &member) { return member->name() == node; });
}

QString ClashEngine::_getDefaultNodeName(const QString &group) const {
    if (!currentConfig) {
        customDebugPrint(QString::fromUtf8("请先初始化ClashHelper  use [initWithFile,]"));
        return {};
    }
    return SelectionResolution::defaultNode(*currentConfig, group);
}

QCoro::Task<void> ClashEngine::switchServer(QString group, QString node) {
    QPointer<ClashEngine> self(this);
    if (group != kGlobal) {
        const ProxyGroupPtr found =
            currentConfig ? currentConfig->proxyGroupMap.value(group) : ProxyGroupPtr();
        if (!found || found->type != ProxyGroupType::select || node.isEmpty())
            co_return;
    }
    if (!currentConfig)
        co_return;
    co_await m_storage->saveSelectedNodeName(currentConfig->sourcePath, node, group);
    if (!self)
        co_return;
    BackgroundTask::start(_applyChoices(), QStringLiteral("applyChanges"));
    BackgroundTask::start(_syncProxyInfo(node), QStringLiteral("switchServer"));
    _emitLater([this, node] { emit switchServerStream(node); });
}

QCoro::Task<void> ClashEngine::_syncProxyInfo(QString node) {
    const QString failure = QString::fromUtf8("切换节点错误");
    co_await _platform.command(VandletProtocol::switchServer, node, failure);
}
