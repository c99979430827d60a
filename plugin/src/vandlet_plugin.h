#pragma once

#include "platform/method_channel.h"
#include "platform/plugin_registrar.h"
#include "plugin/protocol/vandlet_protocol.h"
#include "plugin/src/child_process.h"
#include "plugin/src/stale_proxy_marker.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

/// Native side of the "vandlet" channel: switches the desktop's system proxy through the
/// proxy-helper program of the resource folder and reports each switch back with "proxySync".
/// Commands are answered one at a time in arrival order; child programs are awaited without
/// blocking the event loop.
class VandletPlugin : public QObject {
    Q_OBJECT

public:
    const QString PROXY_METHOD_TURN_ON = VandletProtocol::turnOnProxy;
    const QString PROXY_METHOD_TURN_OFF = VandletProtocol::turnOffProxy;
    const QString PROXY_METHOD_STATUS = VandletProtocol::proxyStatus;
    const QString PROXY_METHOD_SET_MODE = VandletProtocol::setProxyMode;
    const QString PROXY_METHOD_GET_MODE = VandletProtocol::getProxyMode;
    const QString PROXY_METHOD_SWITCH_SERVER = VandletProtocol::switchServer;
    const QString PROXY_METHOD_SYNC = VandletProtocol::proxySync;
    const QString GET_CLASH_RUN_DIR = VandletProtocol::getClashRunDir;

    /// The port the proxy is turned off with, whatever the configuration says.
    static constexpr const char *offPort = "7890";

    /// The channel, absent until registration.
    static MethodChannel *channel();
    /// The registered instance, absent until registration.
    static VandletPlugin *instance();

    /// Creates the channel on the registrar's messenger and the instance, turns off a proxy left
    /// on by an earlier run, copies the GeoIP database and starts answering. Registering again
    /// replaces the earlier channel and instance.
    static void registerWith(PluginRegistrar &registrar);
    /// Drops the channel and the instance (hosts shutting down, tests).
    static void unregister();

    /// When an earlier run left the proxy on (its marker exists), turns it off, giving the user's
    /// own settings back, and logs it. Blocks until the helper has finished; meant for start-up.
    /// Returns whether it had to.
    static bool clearStaleProxy();

    explicit VandletPlugin(QObject *parent = nullptr);
    ~VandletPlugin() override;

    /// Queues one command; its reply comes after those of earlier commands.
    void handle(const MethodCall &call, MethodResult result);

    bool isSystemProxyOn() const { return m_isSystemProxyOn; }
    QString runPath() const { return m_runPath; }
    /// The resource folder, looked up on first use and kept.
    std::optional<QString> resourcePath();

    /// Runs proxy-helper with "-mode global|off -http-port port -sock-port port" and waits
    /// for it without blocking. Turning on saves the user's own settings first ("-save"),
    /// turning off gives them back ("-restore") when a copy exists. True when it succeeded;
    /// only then isSystemProxyOn becomes open.
    QCoro::Task<bool> runHelper(bool open, QString port);
    /// Whether helper.sh says the helper needs no more rights ("root admin" in its output).
    QCoro::Task<bool> checkPermmision();
    /// Gives proxy-helper back its execute bits when helper.sh says it lacks them. The helper
    /// changes the user's own settings, so nothing runs with administrator rights: a helper
    /// the user does not own is left as it is, with a log line.
    QCoro::Task<void> applyPermmision();
    /// Copies Country.mmdb into the core's working directory unless one is there already.
    void copyMmdb();

    /// Turns the proxy off before the process ends; blocks until the helper has finished.
    void willTerminateNotification();

    /// How long a helper run or the rights check may take before it is killed.
    static constexpr int helperTimeoutMs = 15000;

private:
    struct Pending {
        MethodCall call;
        MethodResult result;
    };

    QCoro::Task<void> drainQueue();
    QCoro::Task<void> answer(MethodCall call, MethodResult result);
    void sendProxySync(int status);
    void noteHelperOutcome(bool open, const ChildOutcome &outcome);
    static QStringList helperArguments(bool open, const QString &port,
                                       const StaleProxyMarker &marker);

    bool m_isSystemProxyOn = false;
    QString m_runPath;
    bool m_resourceLooked = false;
    std::optional<QString> m_resourcePath;
    StaleProxyMarker m_marker;
    std::deque<Pending> m_queue;
    bool m_draining = false;
    bool m_terminated = false;
    int m_helpersRunning = 0;
};
