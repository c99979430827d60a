#include "engine/clash_engine.h"

#include "clash/emoji/emoji_util.h"
#include "clash/proxy_storage.h"
#include "engine/background_task.h"
#include "engine/ffi_clash_helper.h"
#include "platform/binary_messenger.h"
#include "platform/custom_debug_print.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkRequest>

namespace {
ClashEngine *&installedEngine() {
    static ClashEngine *engine = nullptr;
    return engine;
}

const QStringList kModes = {QStringLiteral("Global"), QStringLiteral("Rule"),
                            QStringLiteral("Direct"), QStringLiteral("Script")};
const QString kGlobal = QStringLiteral("GLOBAL");

QString decoded(const QString &name) {
    return name; // names read from the document are already decoded
}
} // namespace

ClashEngine *ClashEngine::getInstance() {
    if (!installedEngine()) {
        auto *engine = new ClashEngine(ProxyStorage::getInstance(), BinaryMessenger::instance(),
                                       FFIClashHelper::getInstance());
        installedEngine() = engine;
        BackgroundTask::start(engine->doInit(), QStringLiteral("engine start-up"));
    }
    return installedEngine();
}

ClashEngine *ClashEngine::existingInstance() {
    return installedEngine();
}

void ClashEngine::setInstance(ClashEngine *engine) {
    installedEngine() = engine;
}

ClashEngine::ClashEngine(ProxyStorage *storage, BinaryMessenger *messenger, FFIClashHelper *ffi,
                         QObject *parent)
    : QObject(parent), m_storage(storage), m_ffi(ffi),
      _platform(
          std::make_unique<MethodChannel>(QStringLiteral("vandlet"), messenger, ChannelSide::App)) {
    qRegisterMetaType<TrafficInfo>();
    qRegisterMetaType<ConnectionInfo>();
    qRegisterMetaType<ClashConfigPtr>();
    ClashConfig::setWorkingDirectoryFunction([] { return getClashDir(); });
    _platform->setMethodCallHandler(
        [this](const MethodCall &call, MethodResult result) { _handlePluginCall(call, result); });
    // The app's activation is the desktop's "back to the foreground".
    if (QCoreApplication *app = QCoreApplication::instance();
        app &&
        app->metaObject()->indexOfSignal("applicationStateChanged(Qt::ApplicationState)") >= 0) {
        connect(app, SIGNAL(applicationStateChanged(Qt::ApplicationState)), this,
                SLOT(didChangeAppLifecycleState(Qt::ApplicationState)));
    }
    m_trafficTimer.setSingleShot(true);
    m_connectionTimer.setSingleShot(true);
    connect(&m_trafficTimer, &QTimer::timeout, this, &ClashEngine::_connectTraffic);
    connect(&m_connectionTimer, &QTimer::timeout, this, &ClashEngine::_connectConnections);
}

ClashEngine::~ClashEngine() {
    if (installedEngine() == this)
        installedEngine() = nullptr;
    delete trafficSocket;
    delete connectionSocket;
}

template <typename F> void ClashEngine::_emitLater(F emitter) {
    QMetaObject::invokeMethod(this, std::move(emitter), Qt::QueuedConnection);
}

// ---- start-up and working directory ----

QCoro::Task<QString> ClashEngine::getClashDir() {
    const QString dir = Paths::applicationSupportDirectory() + QStringLiteral("/clash");
    QDir().mkpath(Paths::applicationSupportDirectory());
    if (!QDir(dir).exists())
        QDir().mkdir(dir);
    if (!QDir(dir).exists())
        customDebugPrint(QString::fromUtf8("error: clash文件夹未创建成功"));
    co_return dir;
}

QCoro::Task<QString> ClashEngine::getLogFilePath() {
    co_return co_await getClashDir() + QStringLiteral("/clash.log");
}

QCoro::Task<QString> ClashEngine::getDelayLogFilePath() {
    co_return co_await getClashDir() + QStringLiteral("/clash-delay.log");
}

std::optional<QString> ClashEngine::getLocalFileName() const {
    if (!currentConfig)
        return std::nullopt;
    return currentConfig->fileName;
}

QCoro::Task<void> ClashEngine::doInit() {
    QPointer<ClashEngine> self(this);
    co_await delLogFiles();
    if (!self)
        co_return;
    co_await initClash();
}

QCoro::Task<void> ClashEngine::delLogFiles() {
    const QString dir = co_await getClashDir();
    for (const char *name : {"clash.log", "clash-delay.log"}) {
        if (QFile::exists(dir + u'/' + QLatin1String(name)))
            QFile::remove(dir + u'/' + QLatin1String(name));
    }
}

QCoro::Task<void> ClashEngine::initClash() {
    QPointer<ClashEngine> self(this);
    currentConfig = ClashConfig::fromAsset(QStringLiteral("clash_init.yaml"));
    const QString path = co_await getClashDir() + u'/' + currentConfig->fileName;
    if (!self)
        co_return;
    if (!QFile::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly) &&
            file.write(kInitialConfigText.toUtf8()) == kInitialConfigText.toUtf8().size())
            customDebugPrint(QStringLiteral("write init file to ") + path);
        else
            customDebugPrint(QString::fromUtf8("写入初始配置失败 ") + path + u' ' +
                             file.errorString());
    }
    co_await startDelayServer();
    if (!self)
        co_return;
    co_await startProxyServer();
    if (!self)
        co_return;
    isInitialized = true;
}

QCoro::Task<void> ClashEngine::startDelayServer() {
    const std::optional<QString> name = getLocalFileName();
    if (isDelayServerStarted || !name)
        co_return;
    customDebugPrint(QStringLiteral("startDelayServer:") + *name + u'}');
    QPointer<ClashEngine> self(this);
    FFIClashHelper *ffi = m_ffi;
    const QString dir = co_await getClashDir();
    co_await ffi->startClashDelayServer(*name, dir);
    if (self)
        isDelayServerStarted = true;
}

QCoro::Task<void> ClashEngine::startProxyServer() {
    QPointer<ClashEngine> self(this);
    const bool started = co_await isProxyServerStarted();
    if (!self || started)
        co_return;
    const std::optional<QString> name = getLocalFileName();
    if (!name)
        co_return;
    FFIClashHelper *ffi = m_ffi;
    const QString dir = co_await getClashDir();
    co_await ffi->startClashServer(*name, dir);
}

QCoro::Task<bool> ClashEngine::isProxyServerStarted() {
    if (!currentConfig)
        co_return false;
    const HttpResponse response = co_await _controller("GET", QStringLiteral("/configs"), {});
    if (!response.ok())
        co_return false;
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    co_return document.isObject() && !document.object().isEmpty();
}

QCoro::Task<QMap<QString, DelayModel>> ClashEngine::testProxy(QString name) {
    co_return co_await m_ffi->testProxy(name);
}

void ClashEngine::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive)
        return;
    customDebugPrint(QStringLiteral("ClashEngine listen: AppLifecycleState.resumed"));
    BackgroundTask::start(checkDelayService(), QStringLiteral("checkDelayService"));
}

QCoro::Task<void> ClashEngine::checkDelayService() {
    if (!isInitialized)
        co_return;
    if (delayCheckFailCount >= 10) {
        customDebugPrint(QString::fromUtf8("持续失败了太多次"));
        co_return;
    }
    customDebugPrint(QString::fromUtf8("开始检测测速服务状态"));
    QPointer<ClashEngine> self(this);
    const HttpResponse response = co_await _httpClient.send(
        "GET", QUrl(QStringLiteral("http://") + FFIClashHelper::listenAddress()));
    if (!self)
        co_return;
    if (response.replied) {
        delayCheckFailCount = 0;
        customDebugPrint(QString::fromUtf8("工作中 无需重启"));
        co_return;
    }
    ++delayCheckFailCount;
    if (const auto name = getLocalFileName()) {
        customDebugPrint(QString::fromUtf8("重启测速服务：") +
                         QString::number(delayCheckFailCount));
        FFIClashHelper *ffi = m_ffi;
        const QString dir = co_await getClashDir();
        co_await ffi->startClashDelayServer(*name, dir);
        if (self)
            isDelayServerStarted = true;
    }
}

// ---- controller requests ----

QString ClashEngine::controllerSecret(const ClashConfig &config) {
    if (!config.yamlMap || !config.yamlMap->IsMap())
        return {};
    try {
        const YAML::Node secret = (*config.yamlMap)["secret"];
        if (secret && secret.IsScalar())
            return QString::fromStdString(secret.Scalar());
    } catch (const YAML::Exception &) {
    }
    return {};
}

QCoro::Task<HttpResponse> ClashEngine::_controller(QByteArray verb, QString path,
                                                   std::optional<QJsonObject> body,
                                                   std::optional<QString> secret) {
    const QString address =
        currentConfig ? currentConfig->externalController : QStringLiteral("127.0.0.1:9090");
    const QString token =
        secret ? *secret : (currentConfig ? controllerSecret(*currentConfig) : QString());
    HttpOptions options;
    if (!token.isEmpty())
        options.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    co_return co_await _httpClient.send(verb, QUrl(QStringLiteral("http://") + address + path),
                                        body, options);
}

QNetworkRequest ClashEngine::_socketRequest(const QString &path) const {
    const QString address =
        currentConfig ? currentConfig->externalController : QStringLiteral("127.0.0.1:9090");
    QNetworkRequest request(QUrl(QStringLiteral("ws://") + address + path));
    if (currentConfig) {
        if (const QString token = controllerSecret(*currentConfig); !token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    }
    return request;
}

// ---- plug-in calls ----

void ClashEngine::_handlePluginCall(const MethodCall &call, MethodResult result) {
    if (call.method == u"proxySync") {
        BackgroundTask::start(proxyStatusChanged(), QStringLiteral("proxyStatusChanged"));
        result.success();
    } else if (call.method == u"controllerPort") {
        result.success(currentConfig ? currentConfig->externalController.section(u':', -1)
                                     : QString());
    } else if (call.method == u"proxyPort") {
        result.success(currentConfig && currentConfig->port ? QString::number(*currentConfig->port)
                                                            : QStringLiteral("0"));
    } else {
        result.success();
    }
}

// ---- control ----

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
        BackgroundTask::start(applyChanges(), QStringLiteral("applyChanges"));
}

QCoro::Task<void> ClashEngine::_deleteConnection() {
    const HttpResponse response =
        co_await _controller("DELETE", QStringLiteral("/connections"), {});
    customDebugPrint(QString::fromUtf8("切换的时候删除") +
                     (response.replied ? QString::number(response.status) : response.errorText));
}

QCoro::Task<void> ClashEngine::applyChanges() {
    QPointer<ClashEngine> self(this);
    BackgroundTask::start(_deleteConnection(), QStringLiteral("delete connections"));
    if (!currentConfig || currentConfig->proxyGroups.isEmpty())
        co_return;
    co_await _applyConfig();
    if (!self)
        co_return;
    const QString stored = co_await getMode();
    if (!self)
        co_return;
    QString mode = QStringLiteral("Rule");
    for (const QString &known : kModes) {
        if (stored.compare(known, Qt::CaseInsensitive) == 0) {
            mode = stored;
            break;
        }
    }
    co_await _applyMode(mode);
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
    BackgroundTask::start(_applySelections(*group), QStringLiteral("apply node"));
}

QCoro::Task<void> ClashEngine::_applyConfig() {
    QPointer<ClashEngine> self(this);
    ClashConfigPtr config = currentConfig;
    const QString path = co_await config->getLocalPath();
    if (!self)
        co_return;
    const int status = co_await getProxyStatus();
    if (!self)
        co_return;
    if (status == 1) {
        // The core may still run a configuration with another secret: that one guards the
        // switch, so a refused request is tried once more with it.
        const QString newSecret = controllerSecret(*config);
        // force=true makes the core open the configuration's own ports: without it the core
        // keeps the ports of the file it started with, while the plug-in points the system
        // proxy at this configuration's port.
        HttpResponse response = co_await _controller("PUT", QStringLiteral("/configs?force=true"),
                                                     jsonMember("path", path), newSecret);
        if (!self)
            co_return;
        if (!response.ok() && response.status == 401 && newSecret != m_appliedSecret)
            response = co_await _controller("PUT", QStringLiteral("/configs?force=true"),
                                            jsonMember("path", path), m_appliedSecret);
        if (!self)
            co_return;
        if (response.ok())
            m_appliedSecret = newSecret;
        else
            customDebugPrint(QString::fromUtf8("切换配置 Error:[") + response.errorText + u']');
    }
    QUrl reload(QStringLiteral("http://127.0.0.1:6540/reload-config"));
    if (FFIClashHelper::listenAddress() != u"127.0.0.1:6540")
        reload = QUrl(QStringLiteral("http://") + FFIClashHelper::listenAddress() +
                      QStringLiteral("/reload-config"));
    reload.setQuery(QStringLiteral("path=") + QString::fromLatin1(QUrl::toPercentEncoding(path)),
                    QUrl::StrictMode);
    const HttpResponse response =
        co_await _httpClient.send("PUT", reload, jsonMember("path", path));
    if (!(response.replied && (response.status == 200 || response.status == 204)))
        customDebugPrint(
            QString::fromUtf8("测速切换配置 Error:[") +
            (response.errorText.isEmpty() ? QString::number(response.status) : response.errorText) +
            u']');
}

QCoro::Task<void> ClashEngine::_applyMode(QString mode) {
    QPointer<ClashEngine> self(this);
    const int status = co_await getProxyStatus();
    if (!self || status != 1)
        co_return;
    const HttpResponse response = co_await _controller("PATCH", QStringLiteral("/configs"),
                                                       jsonMember("mode", mode.toLower()));
    if (!response.ok())
        customDebugPrint(QString::fromUtf8("设置mode 失败 ") + response.errorText);
}

QCoro::Task<void> ClashEngine::_applySelections(QString modeGroup) {
    QPointer<ClashEngine> self(this);
    const ClashConfigPtr config = currentConfig;
    if (!config)
        co_return;
    QStringList groups{modeGroup};
    for (const ProxyGroupPtr &group : std::as_const(config->proxyGroups))
        if (group->type == ProxyGroupType::select && !groups.contains(decoded(group->name())))
            groups.append(decoded(group->name()));
    for (const QString &group : std::as_const(groups)) {
        const QString selected = co_await m_storage->getSelectedNodeName(config->sourcePath, group);
        if (!self)
            co_return;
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
    const HttpResponse response = co_await _controller(
        "PUT", QStringLiteral("/proxies/") + QString::fromLatin1(QUrl::toPercentEncoding(group)),
        jsonMember("name", node));
    if (!response.ok()) {
        customDebugPrint(QString::fromUtf8("切换节点失败 modeGroup:[") + group +
                         QStringLiteral("] Error:[") + response.errorText + u']');
        co_return false;
    }
    co_return true;
}

QCoro::Task<std::optional<QString>> ClashEngine::currentModeGroupName() {
    QPointer<ClashEngine> self(this);
    const QString mode = co_await getMode();
    if (!self)
        co_return std::nullopt;
    if (mode == u"Global")
        co_return std::optional<QString>(kGlobal);
    if (currentConfig && currentConfig->proxyGroupMap.contains(currentConfig->matchGroupName))
        co_return std::optional<QString>(currentConfig->matchGroupName);
    co_return std::nullopt;
}

QCoro::Task<std::optional<ClashEngine::AppliedSelection>>
ClashEngine::_followSelections(QString group) {
    QPointer<ClashEngine> self(this);
    ClashConfigPtr config = currentConfig;
    if (!config)
        co_return std::nullopt;
    QString selected;
    for (int round = 0; round < 10; ++round) {
        selected = co_await m_storage->getSelectedNodeName(config->sourcePath, group);
        if (!self)
            co_return std::nullopt;
        const ProxyGroupPtr next = config->proxyGroupMap.value(selected);
        if (!next || next->type != ProxyGroupType::select)
            break;
        group = decoded(next->name());
    }
    co_return AppliedSelection{group, selected};
}

QCoro::Task<std::optional<QString>> ClashEngine::_calculateAppliedNodeName(QString group) {
    const std::optional<AppliedSelection> applied = co_await _followSelections(group);
    co_return applied ? std::optional<QString>(applied->node) : std::nullopt;
}

QCoro::Task<QString> ClashEngine::currentNodeName() {
    QPointer<ClashEngine> self(this);
    const std::optional<QString> group = co_await currentModeGroupName();
    if (!self || !group)
        co_return QString();
    customDebugPrint(QStringLiteral("ModeGroup:") + *group);
    const std::optional<AppliedSelection> applied = co_await _followSelections(*group);
    if (!self)
        co_return QString();
    const QString name = applied ? applied->node : QString();
    customDebugPrint(QStringLiteral("currentNodeName:") + name);
    // The selection is checked in the group that holds it (the mode group may hand over to a
    // select group among its members), and against all that group holds: a node a provider
    // brings must not be replaced by the first listed member.
    bool held = !name.isEmpty() && currentConfig && currentConfig->proxyGroupMap.contains(name);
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
    co_return (co_await _calculateAppliedNodeName(*group)).value_or(QString());
}

QCoro::Task<bool> ClashEngine::_groupHoldsNode(QString node, QString group) {
    if (_isNodeExistedInGroup(node, group))
        co_return true;
    const ClashConfigPtr config = currentConfig;
    const ProxyGroupPtr found =
        config && group != kGlobal ? config->proxyGroupMap.value(group) : ProxyGroupPtr();
    if (!found)
        co_return false;
    const QList<std::shared_ptr<ClashNode>> members = co_await found->members(config);
    co_return std::any_of(members.begin(), members.end(),
                          [&node](const auto &member) { return member->name() == node; });
}

bool ClashEngine::_isNodeExistedInGroup(const QString &node, const QString &group) const {
    if (!currentConfig) {
        customDebugPrint(QString::fromUtf8("请先初始化ClashHelper  use [initWithFile,]"));
        return false;
    }
    if (group == kGlobal) {
        for (const ProxyPtr &proxy : currentConfig->proxies) {
            if (decoded(proxy->name()) == node)
                return true;
        }
        return false;
    }
    const ProxyGroupPtr found = currentConfig->proxyGroupMap.value(group);
    return found && found->proxies.contains(node);
}

QString ClashEngine::_getDefaultNodeName(const QString &group) const {
    if (!currentConfig) {
        customDebugPrint(QString::fromUtf8("请先初始化ClashHelper  use [initWithFile,]"));
        return {};
    }
    if (group == kGlobal)
        return currentConfig->proxies.isEmpty() ? QString()
                                                : decoded(currentConfig->proxies.first()->name());
    const ProxyGroupPtr found = currentConfig->proxyGroupMap.value(group);
    return found && !found->proxies.isEmpty() ? found->proxies.first() : QString();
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
    BackgroundTask::start(applyChanges(), QStringLiteral("applyChanges"));
    BackgroundTask::start(_syncProxyInfo(node), QStringLiteral("switchServer"));
    _emitLater([this, node] { emit switchServerStream(node); });
}

QCoro::Task<void> ClashEngine::_syncProxyInfo(QString node) {
    try {
        co_await _platform->invokeMethod(QStringLiteral("switchServer"), node);
    } catch (const PlatformError &e) {
        customDebugPrint(QString::fromUtf8("切换节点错误") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<int> ClashEngine::getProxyStatus() {
    const QVariant reply =
        co_await _platform->invokeMethod(QStringLiteral("proxyStatus"), QVariantMap{});
    co_return reply.toInt();
}

QCoro::Task<void> ClashEngine::turnOnProxy() {
    if (!currentConfig)
        throw std::runtime_error("no current config");
    ClashConfigPtr config = currentConfig;
    const QString path = co_await config->getLocalPath();
    const QString dir = co_await getClashDir();
    // Without a port the plug-in gets "0", which it treats as "no port" like proxyPort does.
    const QVariantMap arguments{{QStringLiteral("configUrl"), path},
                                {QStringLiteral("port"), config->port
                                                             ? QString::number(*config->port)
                                                             : QStringLiteral("0")},
                                {QStringLiteral("workingPath"), dir},
                                {QStringLiteral("configName"), config->fileName},
                                {QStringLiteral("logName"), QStringLiteral("clash.log")}};
    try {
        co_await _platform->invokeMethod(QStringLiteral("turnOnProxy"), arguments);
    } catch (const PlatformError &e) {
        customDebugPrint(QString::fromUtf8("开启代理错误") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> ClashEngine::turnOffProxy() {
    QPointer<ClashEngine> self(this);
    try {
        co_await _platform->invokeMethod(QStringLiteral("turnOffProxy"), QVariantMap{});
    } catch (const PlatformError &e) {
        customDebugPrint(QString::fromUtf8("关闭代理错误") + QString::fromUtf8(e.what()));
    }
    if (self)
        co_await closeTraffic();
}

QCoro::Task<void> ClashEngine::toggleProxy() {
    QPointer<ClashEngine> self(this);
    const int status = co_await getProxyStatus();
    if (!self)
        co_return;
    if (status == 1)
        BackgroundTask::start(turnOffProxy(), QStringLiteral("turnOffProxy"));
    else
        BackgroundTask::start(turnOnProxy(), QStringLiteral("turnOnProxy"));
}

QCoro::Task<void> ClashEngine::proxyStatusChanged() {
    QPointer<ClashEngine> self(this);
    const int status = co_await getProxyStatus();
    if (!self)
        co_return;
    if (status == 1) {
        co_await openTraffic();
        if (!self)
            co_return;
        BackgroundTask::start(applyChanges(), QStringLiteral("applyChanges"));
        co_await listenConnectionInfo();
    } else {
        co_await closeTraffic();
        if (!self)
            co_return;
        co_await closeListenConnectionInfo();
    }
    if (self)
        _emitLater([this, status] { emit proxyStatusStream(status); });
}

// ---- traffic and connections ----

QCoro::Task<void> ClashEngine::openTraffic() {
    QPointer<ClashEngine> self(this);
    co_await closeTraffic();
    if (self)
        m_trafficTimer.start(socketConnectDelay);
}

QCoro::Task<void> ClashEngine::closeTraffic() {
    // A connect still waiting for its delay belongs to the socket being closed.
    m_trafficTimer.stop();
    if (QPointer<QWebSocket> socket = trafficSocket) {
        trafficSocket.clear();
        socket->close();
        socket->deleteLater();
    }
    co_return;
}

void ClashEngine::_connectTraffic() {
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    trafficSocket = socket;
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &message) {
        const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
        if (!document.isObject()) {
            customDebugPrint(QStringLiteral("traffic message is no JSON object"));
            return;
        }
        const TrafficInfo info = TrafficInfo::fromMap(document.object());
        _emitLater([this, info] { emit trafficStream(info); });
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                customDebugPrint(QStringLiteral("failed to get traffic from clash due to ") +
                                 socket->errorString());
                if (trafficSocket == socket && socket->state() != QAbstractSocket::ConnectedState) {
                    trafficSocket.clear();
                    socket->deleteLater();
                }
            });
    socket->open(_socketRequest(QStringLiteral("/traffic")));
}

QCoro::Task<void> ClashEngine::listenConnectionInfo() {
    QPointer<ClashEngine> self(this);
    co_await closeListenConnectionInfo();
    if (self)
        m_connectionTimer.start(socketConnectDelay);
}

QCoro::Task<void> ClashEngine::closeListenConnectionInfo() {
    m_connectionTimer.stop();
    if (QPointer<QWebSocket> socket = connectionSocket) {
        connectionSocket.clear();
        socket->close();
        socket->deleteLater();
    }
    co_return;
}

void ClashEngine::_connectConnections() {
    m_connectionStart.start();
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connectionSocket = socket;
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &message) {
        try {
            const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
            if (!document.isObject())
                throw std::invalid_argument("connections message is no JSON object");
            const ConnectionInfo info = ConnectionInfo::fromMap(
                document.object(), std::chrono::milliseconds(m_connectionStart.elapsed()));
            _emitLater([this, info] { emit connectionStream(info); });
        } catch (const std::exception &e) {
            customDebugPrint(QString::fromUtf8(e.what()));
        }
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                customDebugPrint(QStringLiteral("failed to get connections from clash due to ") +
                                 socket->errorString());
            });
    socket->open(_socketRequest(QStringLiteral("/connections")));
}
