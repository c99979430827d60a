// The engine's start-up, its watchdog of the delay service, the plug-in's calls, the system
// proxy and the two feeds. Applying configuration, mode and nodes: clash_engine_control.cpp.

#include "engine/clash_engine.h"

#include "clash/proxy_storage.h"
#include "clash/working_copy.h"
#include "engine/core_secret.h"
#include "engine/ffi_clash_helper.h"
#include "platform/background_task.h"
#include "platform/binary_messenger.h"
#include "platform/custom_debug_print.h"
#include "platform/paths.h"
#include "plugin/protocol/vandlet_protocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

namespace {
// A function-local static shared by getInstance, existingInstance, setInstance and the destructor;
// nullptr until an engine is created or installed.
ClashEngine *&installedEngine() {
    static ClashEngine *engine = nullptr;
    return engine;
}
} // namespace

ClashEngine *ClashEngine::getInstance() {
    if (!installedEngine()) {
        auto *engine = new ClashEngine(ProxyStorage::getInstance(), BinaryMessenger::instance(),
                                       FFIClashHelper::getInstance());
        // Installed before doInit starts, so code that runs during start-up and asks
        // existingInstance finds this engine.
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

// m_controller reads currentConfig through a lambda at each use, so it follows later switches of
// the configuration.
ClashEngine::ClashEngine(ProxyStorage *storage, BinaryMessenger *messenger, FFIClashHelper *ffi,
                         QObject *parent)
    : QObject(parent), m_storage(storage), m_ffi(ffi),
      m_controller(_httpClient, [this] { return currentConfig; }), _platform(messenger),
      m_traffic(
          QStringLiteral("/traffic"), QStringLiteral("traffic"), trafficSocket,
          [this](const QString &path) { return m_controller.socketRequest(path); },
          [this](const QJsonObject &message, std::chrono::milliseconds) {
              // Each feed message is decoded at once, but the signal is emitted queued with a copy
              // of the decoded value.
              const TrafficInfo info = TrafficInfo::fromMap(message);
              _emitLater([this, info] { emit trafficStream(info); });
          }),
      m_connections(
          QStringLiteral("/connections"), QStringLiteral("connections"), connectionSocket,
          [this](const QString &path) { return m_controller.socketRequest(path); },
          [this](const QJsonObject &message, std::chrono::milliseconds elapsed) {
              const ConnectionInfo info = ConnectionInfo::fromMap(message, elapsed);
              _emitLater([this, info] { emit connectionStream(info); });
          }),
      m_applies(
          SerialRuns::create([self = QPointer<ClashEngine>(this)] { return _applyRound(self); },
                             QStringLiteral("applyChanges"))) {
    qRegisterMetaType<TrafficInfo>();
    qRegisterMetaType<ConnectionInfo>();
    qRegisterMetaType<ClashConfigPtr>();
    // The hooks are static and are set again by each engine that is constructed.
    installModelHooks();
    _platform.setHandler(
        [this](const MethodCall &call, MethodResult result) { _handlePluginCall(call, result); });
    // The app's activation is the desktop's "back to the foreground".
    if (QCoreApplication *app = QCoreApplication::instance();
        app &&
        app->metaObject()->indexOfSignal("applicationStateChanged(Qt::ApplicationState)") >= 0) {
        // String-based connect, made only when the application object declares the signal, so a
        // plain core application skips it without a warning.
        connect(app, SIGNAL(applicationStateChanged(Qt::ApplicationState)), this,
                SLOT(didChangeAppLifecycleState(Qt::ApplicationState)));
    }
}

ClashEngine::~ClashEngine() {
    // Cleared only when it points here, so an engine installed by setInstance stays in place.
    if (installedEngine() == this)
        installedEngine() = nullptr;
    // The sockets are QPointers, so one already destroyed is null and deleting it does nothing.
    delete trafficSocket;
    delete connectionSocket;
}

void ClashEngine::installModelHooks() {
    ClashConfig::setWorkingDirectoryFunction([] { return getClashDir(); });
    WorkingCopy::setAppSecretFunction([] { return CoreSecret::appSecret(); });
    ClashConfig::setConfigCheckFunction([](QString dir, QString fileName) {
        return FFIClashHelper::getInstance()->testConfig(std::move(dir), std::move(fileName));
    });
    // The engine asked at the time of the refresh: the record may outlive the one it started.
    ClashConfig::setRefreshedFunction([](ClashConfigPtr config) -> QCoro::Task<void> {
        ClashEngine *engine = existingInstance();
        // Only a refresh of the file the engine runs (same sourcePath) switches the configuration.
        if (engine && engine->currentConfig &&
            engine->currentConfig->sourcePath == config->sourcePath)
            co_await engine->switchConfig(config);
    });
}

// ---- start-up and working directory ----

QCoro::Task<QString> ClashEngine::getClashDir() {
    const QString dir = Paths::applicationSupportDirectory() + QStringLiteral("/clash");
    // A failure is only logged; the path is returned anyway.
    if (!Paths::makeOwnerOnlyDirectory(dir))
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
    // Checked after each await: the engine may be destroyed while the coroutine is suspended.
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
    // The bundled asset becomes the current configuration at every start, before anything is read
    // from disk.
    currentConfig = ClashConfig::fromAsset(QStringLiteral("clash_init.yaml"));
    const QString path = co_await getClashDir() + u'/' + currentConfig->fileName;
    if (!self)
        co_return;
    // Carries the app's secret like every working copy; a file an earlier version wrote
    // without it is written again.
    const QByteArray initialText =
        WorkingCopy::withSecret(kInitialConfigText.toUtf8(), CoreSecret::appSecret());
    bool outdated = false;
    if (QFile existing(path); existing.open(QIODevice::ReadOnly))
        outdated = existing.readAll() == kInitialConfigText.toUtf8();
    if (!QFile::exists(path) || outdated) {
        QFile file(path);
        // Permissions are passed to open, which applies them only when the file is created, and
        // set again so an existing file is narrowed too.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
            file.write(initialText) == initialText.size())
            customDebugPrint(QStringLiteral("write init file to ") + path);
        else
            customDebugPrint(QString::fromUtf8("写入初始配置失败 ") + path + u' ' +
                             file.errorString());
    }
    // Delay service first, then the core. isInitialized is set only after both, and
    // checkDelayService needs it.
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
    // Does nothing once started or while there is no configuration.
    if (isDelayServerStarted || !name)
        co_return;
    customDebugPrint(QStringLiteral("startDelayServer:") + *name + u'}');
    co_await _startDelayService(*name);
}

QCoro::Task<void> ClashEngine::_startDelayService(QString name) {
    QPointer<ClashEngine> self(this);
    FFIClashHelper *ffi = m_ffi;
    // The delay service's secret is set only when the file being started is the current
    // configuration's.
    if (currentConfig && currentConfig->fileName == name)
        FFIClashHelper::setDelayServiceSecret(ControllerClient::secretFor(*currentConfig));
    const QString dir = co_await getClashDir();
    co_await ffi->startClashDelayServer(name, dir);
    // The flag is set once the start call returns, provided the engine still exists.
    if (self)
        isDelayServerStarted = true;
}

QCoro::Task<void> ClashEngine::startProxyServer() {
    QPointer<ClashEngine> self(this);
    // The core's controller stays where its first configuration put it: reloads never move it.
    const ClashConfigPtr probed = currentConfig;
    const bool started = co_await isProxyServerStarted();
    if (!self)
        co_return;
    if (started) {
        // A core that already answers is adopted, not restarted: only the address and secret are
        // recorded.
        m_controller.setCoreAddress(probed->externalController);
        m_appliedSecret = ControllerClient::secretFor(*probed);
        co_return;
    }
    const ClashConfigPtr config = currentConfig;
    if (!config)
        co_return;
    m_controller.setCoreAddress(config->externalController);
    // The secret is recorded before the start, so later pushes compare against what this start
    // uses.
    m_appliedSecret = ControllerClient::secretFor(*config);
    FFIClashHelper *ffi = m_ffi;
    const QString dir = co_await getClashDir();
    co_await ffi->startClashServer(config->fileName, dir);
}

QCoro::Task<bool> ClashEngine::isProxyServerStarted() {
    if (!currentConfig)
        co_return false;
    const HttpResponse response = co_await m_controller.request("GET", QStringLiteral("/configs"));
    if (!response.ok())
        co_return false;
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    // Running means the controller answered GET /configs with a non-empty JSON object.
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
    // After ten failures in a row the check stops; the count is reset only when the service
    // replies.
    if (delayCheckFailCount >= 10) {
        customDebugPrint(QString::fromUtf8("持续失败了太多次"));
        co_return;
    }
    customDebugPrint(QString::fromUtf8("开始检测测速服务状态"));
    QPointer<ClashEngine> self(this);
    const HttpResponse response =
        co_await m_controller.delayService("GET", ControllerClient::delayServiceUrl({}));
    if (!self)
        co_return;
    // Any reply counts as working, whatever its status.
    if (response.replied) {
        delayCheckFailCount = 0;
        customDebugPrint(QString::fromUtf8("工作中 无需重启"));
        co_return;
    }
    ++delayCheckFailCount;
    if (const auto name = getLocalFileName()) {
        customDebugPrint(QString::fromUtf8("重启测速服务：") +
                         QString::number(delayCheckFailCount));
        co_await _startDelayService(*name);
    }
}

// ---- calls from the plug-in ----

void ClashEngine::_handlePluginCall(const MethodCall &call, MethodResult result) {
    if (call.method == VandletProtocol::proxySync) {
        BackgroundTask::start(proxyStatusChanged(), QStringLiteral("proxyStatusChanged"));
        result.success();
    } else if (call.method == VandletProtocol::controllerPort) {
        result.success(currentConfig ? m_controller.address().section(u':', -1) : QString());
    } else if (call.method == VandletProtocol::proxyPort) {
        // "0" when there is no configuration or it sets no port.
        result.success(currentConfig && currentConfig->port ? QString::number(*currentConfig->port)
                                                            : QStringLiteral("0"));
    } else {
        // Other methods are answered with an empty success.
        result.success();
    }
}

// ---- the system proxy ----

QCoro::Task<int> ClashEngine::getProxyStatus() {
    co_return co_await _platform.proxyStatus();
}

QCoro::Task<void> ClashEngine::turnOnProxy() {
    if (!currentConfig)
        throw std::runtime_error("no current config");
    co_await _turnOnProxyFor(currentConfig);
}

QCoro::Task<bool> ClashEngine::_turnOnProxyFor(ClashConfigPtr config) {
    QPointer<ClashEngine> self(this);
    const QString failure = QString::fromUtf8("开启代理错误");
    // The helper needs a port to point the desktop at; "0" or none would leave it broken.
    const std::optional<int> usable = ListenerSettings::proxyPort(*config);
    if (!usable) {
        customDebugPrint(failure +
                         QStringLiteral(": the configuration names no usable port "
                                        "(mixed-port or port): ") +
                         (config->port ? QString::number(*config->port) : QStringLiteral("none")));
        co_return false;
    }
    const int port = *usable;
    const QString path = co_await config->getLocalPath();
    const QString dir = co_await getClashDir();
    const QVariantMap arguments{{VandletProtocol::configUrlKey, path},
                                {VandletProtocol::portKey, QString::number(port)},
                                {VandletProtocol::workingPathKey, dir},
                                {VandletProtocol::configNameKey, config->fileName},
                                {VandletProtocol::logNameKey, QStringLiteral("clash.log")}};
    const bool accepted =
        co_await _platform.command(VandletProtocol::turnOnProxy, arguments, failure);
    // The port is recorded only when the plug-in accepted and the engine still exists;
    // turnOffProxy clears it.
    if (self && accepted)
        m_systemProxyPort = port;
    co_return accepted;
}

QCoro::Task<void> ClashEngine::turnOffProxy() {
    QPointer<ClashEngine> self(this);
    const QString failure = QString::fromUtf8("关闭代理错误");
    const bool accepted =
        co_await _platform.command(VandletProtocol::turnOffProxy, QVariantMap{}, failure);
    if (!self)
        co_return;
    if (accepted)
        m_systemProxyPort.reset();
    // The traffic feed is closed whether or not the plug-in accepted the turn-off.
    co_await closeTraffic();
}

QCoro::Task<void> ClashEngine::toggleProxy() {
    QPointer<ClashEngine> self(this);
    const int status = co_await getProxyStatus();
    if (!self)
        co_return;
    // Status 1 means the system proxy is on, as in proxyStatusChanged.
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
        // Started without waiting; m_applies runs rounds one at a time, so this only queues a
        // round.
        BackgroundTask::start(applyChanges(), QStringLiteral("applyChanges"));
        co_await listenConnectionInfo();
    } else {
        co_await closeTraffic();
        if (!self)
            co_return;
        co_await closeListenConnectionInfo();
    }
    // Emitted after the feeds were opened or closed, so receivers see the status the feeds already
    // follow.
    if (self)
        _emitLater([this, status] { emit proxyStatusStream(status); });
}

// ---- traffic and connections ----

QCoro::Task<void> ClashEngine::openTraffic() {
    // The feed connects after socketConnectDelay (3 seconds by default).
    m_traffic.open(socketConnectDelay);
    co_return;
}

QCoro::Task<void> ClashEngine::closeTraffic() {
    m_traffic.close();
    co_return;
}

QCoro::Task<void> ClashEngine::listenConnectionInfo() {
    m_connections.open(socketConnectDelay);
    co_return;
}

QCoro::Task<void> ClashEngine::closeListenConnectionInfo() {
    m_connections.close();
    co_return;
}
