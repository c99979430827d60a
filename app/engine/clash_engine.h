#pragma once

#include "clash/clash_config.h"
#include "engine/connection_info.h"
#include "engine/controller_client.h"
#include "engine/core_feed.h"
#include "engine/delay_model.h"
#include "engine/listener_settings.h"
#include "engine/plugin_channel.h"
#include "engine/selection_resolution.h"
#include "engine/serial_runs.h"
#include "engine/traffic_info.h"
#include "utils/http_client.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QWebSocket>

#include <chrono>
#include <memory>
#include <optional>

class BinaryMessenger;
class FFIClashHelper;
class ProxyStorage;

/// The single control point of the proxy core: starts it, applies the chosen configuration,
/// mode and nodes, drives the system proxy through the plug-in channel "vandlet", and
/// publishes what changed. Its signals are delivered queued, after the current step.
///
/// It orders the work of its parts: ControllerClient (controller and delay-service requests),
/// PluginChannel (the plug-in), CoreFeed (the two WebSocket feeds) and SelectionResolution
/// (which choices apply). Start-up and the plug-in's calls are in clash_engine.cpp; applying
/// configuration, mode and nodes in clash_engine_control.cpp.
class ClashEngine : public QObject {
    Q_OBJECT
public:
    /// The process-wide engine; the first call creates it and starts the core.
    static ClashEngine *getInstance();
    /// The engine if one was created (or installed), without creating one.
    static ClashEngine *existingInstance();
    /// Makes engine what getInstance returns (tests and tools that build their own).
    static void setInstance(ClashEngine *engine);

    /// An engine over the given store and channel; start-up begins with doInit().
    explicit ClashEngine(ProxyStorage *storage, BinaryMessenger *messenger, FFIClashHelper *ffi,
                         QObject *parent = nullptr);
    ~ClashEngine() override;

    inline static const QString kInitialConfigText =
        QStringLiteral("mixed-port: 7890\nallow-lan: false\nexternal-controller: 127.0.0.1:9090\n");

    // Start-up and working directory.
    static QCoro::Task<QString> getClashDir();
    static QCoro::Task<QString> getLogFilePath();
    static QCoro::Task<QString> getDelayLogFilePath();
    std::optional<QString> getLocalFileName() const;
    QCoro::Task<bool> isProxyServerStarted();
    QCoro::Task<QMap<QString, DelayModel>> testProxy(QString name);
    QCoro::Task<void> checkDelayService();
    QCoro::Task<void> doInit();
    QCoro::Task<void> delLogFiles();
    QCoro::Task<void> initClash();
    QCoro::Task<void> startDelayServer();
    QCoro::Task<void> startProxyServer();

    // Control.
    QCoro::Task<QString> getMode();
    QCoro::Task<void> switchConfig(ClashConfigPtr config);
    QCoro::Task<void> switchMode(QString mode);
    QCoro::Task<void> switchServer(QString group, QString node);
    QCoro::Task<std::optional<QString>> currentModeGroupName();
    QCoro::Task<QString> currentNodeName();
    QCoro::Task<void> applyChanges();
    QCoro::Task<int> getProxyStatus();
    QCoro::Task<void> turnOnProxy();
    QCoro::Task<void> turnOffProxy();
    QCoro::Task<void> toggleProxy();
    QCoro::Task<void> proxyStatusChanged();
    /// Stores whether devices on the local network may use the proxy and applies it: the
    /// core's ports close to them at once, or open where the document says at the next apply
    /// while the system proxy is on.
    QCoro::Task<void> setLanAllowed(bool allowed);

    // Traffic and connections.
    QCoro::Task<void> openTraffic();
    QCoro::Task<void> closeTraffic();
    QCoro::Task<void> listenConnectionInfo();
    QCoro::Task<void> closeListenConnectionInfo();
    /// The requests to the running core's controller (where it listens, with its secret).
    ControllerClient &controller() { return m_controller; }

    bool isInitialized = false;
    bool isDelayServerStarted = false;
    int delayCheckFailCount = 0;
    ClashConfigPtr currentConfig;
    QPointer<QWebSocket> trafficSocket;
    QPointer<QWebSocket> connectionSocket;
    /// How long the sockets wait before connecting.
    std::chrono::milliseconds socketConnectDelay{3000};

public slots:
    /// Reacts to the app coming back to the foreground (its activation on the desktop).
    void didChangeAppLifecycleState(Qt::ApplicationState state);

signals:
    void switchConfigStream(ClashConfigPtr config);
    void switchServerStream(QString node);
    void proxyStatusStream(int status);
    void trafficStream(TrafficInfo info);
    void connectionStream(ConnectionInfo info);

private:
    /// Makes the configuration model check its files with the core and follow refreshes of
    /// the running configuration.
    static void installModelHooks();
    void _handlePluginCall(const MethodCall &call, MethodResult result);
    QCoro::Task<void> _deleteConnection();
    /// One round of applyChanges; rounds run one at a time (m_applies).
    static QCoro::Task<void> _applyRound(QPointer<ClashEngine> engine);
    QCoro::Task<void> _applyChangesNow();
    /// The listeners the core runs, absent when it does not say.
    QCoro::Task<std::optional<ListenerSettings>> _runningListeners();
    /// Reloads the core (while the system proxy is on) and the delay service from the current
    /// configuration's file, unless both already run it as applyChanges last asked.
    QCoro::Task<void> _applyConfig();
    /// A round for a changed mode or node choice: the configuration is pushed only when the
    /// last push is not known to have reached the core (a choice alone needs no reload, which
    /// reads the whole file again).
    QCoro::Task<void> _applyChoices();
    /// The secret of the configuration the core runs; absent before one was pushed or started
    /// (the current configuration's then).
    std::optional<QString> _runningSecret() const;
    /// Opens the core's ports to the local network as `wanted` says (the user agreed).
    QCoro::Task<void> _openToLocalNetwork(ListenerSettings wanted);
    /// Points the system proxy at `config`'s port; false when refused (no usable port) or the
    /// plug-in failed.
    QCoro::Task<bool> _turnOnProxyFor(ClashConfigPtr config);
    QCoro::Task<void> _applyMode(QString mode);
    /// Sends the core the stored choice of the mode group and of every select group: rules
    /// route through other groups too, and the mode group may hand over to a select group
    /// among its members, whose own choice then decides.
    QCoro::Task<void> _applySelections(QString modeGroup);
    QCoro::Task<bool> _applyNode(QString group, QString node);
    QCoro::Task<void> _syncProxyInfo(QString node);
    std::optional<QString> _calculateAppliedNodeName(const QString &group) const;
    /// The stored choices of the groups of `config`.
    SelectionResolution::Choices _storedChoices(const ClashConfigPtr &config) const;
    /// Whether `node` is among all `group` holds, the nodes its providers and "include-all"
    /// bring included (loaded as its node page loads them).
    QCoro::Task<bool> _groupHoldsNode(QString node, QString group);
    QString _getDefaultNodeName(const QString &group) const;
    /// Starts the delay service with the configuration file `name` of the working directory.
    QCoro::Task<void> _startDelayService(QString name);
    /// Signals reach their receivers after the current step, never inside the call.
    template <typename F> void _emitLater(F emitter) {
        QMetaObject::invokeMethod(this, std::move(emitter), Qt::QueuedConnection);
    }

    ProxyStorage *m_storage;
    FFIClashHelper *m_ffi;
    HttpClient _httpClient;
    ControllerClient m_controller;
    PluginChannel _platform;
    /// Declared after the socket fields they fill.
    CoreFeed m_traffic;
    CoreFeed m_connections;
    /// Secret of the configuration last pushed to the core: it guards the next push.
    QString m_appliedSecret;
    /// The port the plug-in last pointed the system proxy at; absent while it is off.
    std::optional<int> m_systemProxyPort;
    /// Runs the rounds of applyChanges one at a time.
    std::shared_ptr<SerialRuns> m_applies;
    /// Counts applyChanges calls: each may bring a new file or setting to push. A push that
    /// succeeded records the count it started under and the proxy status it was made for.
    quint64 m_configRequests = 1;
    quint64 m_configPushed = 0;
    int m_configPushedStatus = -1;
};
