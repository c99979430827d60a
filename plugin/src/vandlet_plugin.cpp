/*
 * Answers the channel's commands by queueing each call and draining the queue in one coroutine, so
 * replies follow arrival order even while a helper run is awaited. Switching goes through
 * runHelper, which writes the stale-proxy marker before turning on and runs proxy-helper with a
 * -save or -restore path beside that marker. The status changes only when the helper succeeds, and
 * each switch then sends proxySync. At registration, a marker left by an earlier run leads to a
 * blocking turn-off. Quitting or the end of the session does the same after waiting for helper
 * runs still in flight.
 */
#include "plugin/src/vandlet_plugin.h"

#include "platform/background_task.h"
#include "platform/method_channel_error.h"
#include "platform/paths.h"
#include "plugin/src/helper_rights.h"
#include "plugin/src/vandlet_resources.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QSysInfo>

namespace {

// Set by registerWith and emptied by unregister; the QPointer also turns null by itself when the
// plugin is destroyed some other way, such as along with its parent application.
std::unique_ptr<MethodChannel> g_channel;
QPointer<VandletPlugin> g_instance;

/// proxy-helper's exit status when it could not save the user's settings and so changed
/// nothing.
constexpr int helperSettingsNotSaved = 4;

// Takes the port only when the arguments are a map or hash holding a string under portKey; a
// number or any other shape gives an empty string, which isUsablePort then refuses.
QString portArgument(const QVariant &arguments) {
    QVariant value;
    if (arguments.typeId() == QMetaType::QVariantMap) {
        value = arguments.toMap().value(VandletProtocol::portKey);
    } else if (arguments.typeId() == QMetaType::QVariantHash) {
        value = arguments.toHash().value(VandletProtocol::portKey);
    }
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Converting the number back and comparing refuses spellings that toInt accepts: "8080" passes,
// while "08080", which toInt reads as 8080, does not; 0 and 65536 fall outside the range.
bool isUsablePort(const QString &port) {
    bool ok = false;
    const int value = port.toInt(&ok);
    return ok && value >= 1 && value <= 65535 && port == QString::number(value);
}

// An exit code is reported only for a child that started, did not time out and exited normally;
// otherwise the error text stands. The trimmed standard error is appended, as in "exit code 4: "
// followed by the helper's message.
QString describe(const ChildOutcome &outcome) {
    QString text = outcome.errorText;
    if (outcome.started && !outcome.timedOut && outcome.exitCode >= 0) {
        text = QString("exit code %1").arg(outcome.exitCode);
    }
    const QString err = QString::fromUtf8(outcome.standardError).trimmed();
    return err.isEmpty() ? text : text + ": " + err;
}

/// What a successful helper run had to say, such as settings left alone because the user
/// changed them while our proxy was on.
void logHelperNotes(const ChildOutcome &outcome) {
    // Callers log a failed run through describe, which already carries its standard error.
    if (!outcome.succeeded()) {
        return;
    }
    const QString notes = QString::fromUtf8(outcome.standardError).trimmed();
    for (const QString &line : notes.split(u'\n', Qt::SkipEmptyParts)) {
        qInfo().noquote() << line;
    }
}

} // namespace

MethodChannel *VandletPlugin::channel() {
    return g_channel.get();
}

VandletPlugin *VandletPlugin::instance() {
    return g_instance.data();
}

void VandletPlugin::registerWith(PluginRegistrar &registrar) {
    // Drops any earlier channel and instance first, so registering twice leaves one handler and
    // one plugin.
    unregister();
    g_channel = std::make_unique<MethodChannel>(VandletProtocol::channel, registrar.messenger(),
                                                ChannelSide::Plugin);
    auto *plugin = new VandletPlugin(QCoreApplication::instance());
    g_instance = plugin;
    // Runs before the method-call handler is set, so no command is answered before a proxy left on
    // by an earlier run has been turned off.
    clearStaleProxy();
    plugin->copyMmdb();

    if (auto *app = QCoreApplication::instance()) {
        // Direct connections: the proxy must be off before the process goes, whatever else
        // runs at quit.
        connect(app, &QCoreApplication::aboutToQuit, plugin,
                &VandletPlugin::willTerminateNotification, Qt::DirectConnection);
        if (auto *gui = qobject_cast<QGuiApplication *>(app)) {
            // The session is ending (logout, shutdown): the process may be killed after this.
            connect(gui, &QGuiApplication::commitDataRequest, plugin,
                    &VandletPlugin::willTerminateNotification, Qt::DirectConnection);
        }
    }

    // The handler holds a guard rather than the raw pointer: calls arriving after the plugin is
    // deleted are answered notImplemented instead of reaching a freed object.
    QPointer<VandletPlugin> guard(plugin);
    g_channel->setMethodCallHandler([guard](const MethodCall &call, MethodResult result) {
        if (guard) {
            guard->handle(call, std::move(result));
        } else {
            result.notImplemented();
        }
    });
}

void VandletPlugin::unregister() {
    g_channel.reset();
    // Deleting the instance also runs its destructor, which answers every call still queued.
    delete g_instance.data();
}

bool VandletPlugin::clearStaleProxy() {
    const StaleProxyMarker marker;
    if (!marker.exists()) {
        return false;
    }
    qInfo().noquote() << "an earlier run left the system proxy on; turning it off";
    const std::optional<QString> folder = VandletResources::folder();
    if (!folder) {
        qWarning().noquote() << "resourcePath not define";
        // Returns true though nothing ran; the marker stays, so the next start tries again.
        return true;
    }
    const ChildOutcome outcome = runChildBlocking(
        *folder + "/proxy-helper", helperArguments(false, offPort, marker), helperTimeoutMs);
    logHelperNotes(outcome);
    // Marker and saved copy are removed only on success, so a failed turn-off is retried at the
    // next start.
    if (outcome.succeeded()) {
        marker.clear();
    } else {
        qWarning().noquote() << "proxy-helper could not turn the system proxy off:"
                             << describe(outcome);
    }
    return true;
}

VandletPlugin::VandletPlugin(QObject *parent)
    : QObject(parent), m_runPath(QDir::homePath() + "/.config/clash") {}

VandletPlugin::~VandletPlugin() {
    // Replies still queued would otherwise reach the caller as "no-reply" errors one by one.
    for (Pending &pending : m_queue) {
        pending.result.notImplemented();
    }
}

std::optional<QString> VandletPlugin::resourcePath() {
    // Looked up once even when not found: an absent folder stays absent for the life of the
    // plugin.
    if (!m_resourceLooked) {
        m_resourceLooked = true;
        m_resourcePath = VandletResources::folder();
    }
    return m_resourcePath;
}

void VandletPlugin::handle(const MethodCall &call, MethodResult result) {
    m_queue.push_back(Pending{call, std::move(result)});
    // While a drain is running, the new call only joins the queue, and that drain's loop picks it
    // up after the current answer.
    if (!m_draining) {
        BackgroundTask::start(drainQueue(), QStringLiteral("vandlet command queue"));
    }
}

QCoro::Task<void> VandletPlugin::drainQueue() {
    QPointer<VandletPlugin> self(this);
    m_draining = true;
    // Reset on every way out, a failed answer included: later commands would wait for good.
    const auto drained = qScopeGuard([&self] {
        if (self) {
            self->m_draining = false;
        }
    });
    // The plugin may be deleted while an answer is awaited, so self is checked before the queue is
    // touched again.
    while (self && !m_queue.empty()) {
        Pending next = std::move(m_queue.front());
        m_queue.pop_front();
        // Awaited one at a time, so a second turn-on cannot start its helper before the first has
        // finished.
        co_await answer(next.call, next.result);
    }
}

QCoro::Task<void> VandletPlugin::answer(MethodCall call, MethodResult result) {
    QPointer<VandletPlugin> self(this);
    const QString &method = call.method;
    if (method == VandletProtocol::getPlatformVersion) {
        result.success("Linux " + QSysInfo::kernelVersion());
    } else if (method == PROXY_METHOD_TURN_ON) {
        const QString port = portArgument(call.arguments);
        if (!isUsablePort(port)) {
            // Pointing the desktop at no port would leave every proxied connection failing.
            qWarning().noquote() << "turnOnProxy refused: no usable proxy port:"
                                 << (port.isEmpty() ? QString("(none)") : port);
            result.error("INVALID_PORT", "no usable proxy port: " + port);
            co_return;
        }
        // Restores the helper's execute bit when needed before running it; the plugin may be gone
        // once this returns.
        co_await applyPermmision();
        if (!self) {
            co_return;
        }
        const bool switched = co_await runHelper(true, port);
        if (switched) {
            result.success(QString("PROXY_METHOD_TURN_ON "));
        } else {
            result.error("HELPER_FAILED", "proxy-helper could not turn the system proxy on");
        }
        // proxySync is sent whether or not the switch worked; it carries the status, which changes
        // only on success.
        if (self) {
            sendProxySync(m_isSystemProxyOn ? 1 : 0);
        }
    } else if (method == PROXY_METHOD_TURN_OFF) {
        const bool switched = co_await runHelper(false, offPort);
        if (switched) {
            result.success(QString("PROXY_METHOD_TURN_OFF "));
        } else {
            result.error("HELPER_FAILED", "proxy-helper could not turn the system proxy off");
        }
        if (self) {
            sendProxySync(m_isSystemProxyOn ? 1 : 0);
        }
    } else if (method == PROXY_METHOD_GET_MODE) {
        qInfo().noquote() << "执行getmode";
        result.success(QString("getMode "));
    } else if (method == PROXY_METHOD_SET_MODE) {
        qInfo().noquote() << "执行，setMode";
        result.success(QString("setMode "));
    } else if (method == PROXY_METHOD_STATUS) {
        // Replies 1 or 0 as last set by a successful helper run, not read back from the desktop.
        result.success(m_isSystemProxyOn ? 1 : 0);
    } else if (method == PROXY_METHOD_SWITCH_SERVER) {
        result.success(QString(""));
    } else if (method == GET_CLASH_RUN_DIR) {
        result.success(m_runPath);
    } else {
        result.notImplemented();
    }
}

void VandletPlugin::sendProxySync(int status) {
    MethodChannel *ch = channel();
    if (ch == nullptr) {
        return;
    }
    // The reply is neither awaited nor read; a failure is only worth a log line.
    BackgroundTask::start(ch->invokeMethod(PROXY_METHOD_SYNC, status), PROXY_METHOD_SYNC);
}

QStringList VandletPlugin::helperArguments(bool open, const QString &port,
                                           const StaleProxyMarker &marker) {
    // Both ports take the same value: turning on with "7890" gives -mode global -http-port 7890
    // -sock-port 7890 -save followed by the path of system-proxy-user-settings beside the marker.
    QStringList arguments{"-mode", open ? "global" : "off", "-http-port", port, "-sock-port", port};
    if (open) {
        arguments << "-save" << marker.savedSettingsPath();
    } else if (marker.hasSavedSettings()) {
        arguments << "-restore" << marker.savedSettingsPath();
    }
    return arguments;
}

void VandletPlugin::noteHelperOutcome(bool open, const ChildOutcome &outcome) {
    logHelperNotes(outcome);
    if (!outcome.succeeded()) {
        qWarning().noquote() << "proxy-helper could not turn the system proxy"
                             << (open ? "on:" : "off:") << describe(outcome);
        return;
    }
    // A successful turn-on keeps the marker written in runHelper; only a successful turn-off
    // removes marker and copy.
    if (!open) {
        m_marker.clear();
    }
}

QCoro::Task<bool> VandletPlugin::runHelper(bool open, QString port) {
    const std::optional<QString> folder = resourcePath();
    if (!folder) {
        qWarning().noquote() << "resourcePath not define";
        co_return false;
    }
    // Recorded before set() below, so a turn-on that changed nothing removes only a marker it
    // wrote itself, never one left by an earlier run.
    const bool markerWasThere = m_marker.exists();
    if (open) {
        // Written first, so a crash while the helper runs still leaves the trace.
        m_marker.set(port);
    }
    QPointer<VandletPlugin> self(this);
    // Counted so that willTerminateNotification can wait for runs still in flight before its own
    // turn-off.
    ++m_helpersRunning;
    const QString program = *folder + "/proxy-helper";
    const QStringList arguments = helperArguments(open, port, m_marker);
    const ChildOutcome outcome = co_await runChild(program, arguments, helperTimeoutMs);
    // With the plugin gone, neither the counter nor the status is touched; the outcome still
    // reaches the awaiting caller.
    if (!self) {
        co_return outcome.succeeded();
    }
    --m_helpersRunning;
    noteHelperOutcome(open, outcome);
    if (open && outcome.exitCode == helperSettingsNotSaved && !markerWasThere) {
        // The helper changed nothing: a marker left now would make the next start clear the
        // user's settings.
        m_marker.clear();
    }
    // The status is what the desktop got: a failed helper leaves it as it was.
    if (outcome.succeeded()) {
        m_isSystemProxyOn = open;
    }
    co_return outcome.succeeded();
}

QCoro::Task<bool> VandletPlugin::checkPermmision() {
    const std::optional<QString> folder = resourcePath();
    if (!folder) {
        co_return false;
    }
    // Named values: g++ 12 rejects string literals among a co_await's temporaries.
    const QString shell = "/bin/sh";
    // helper.sh is handed to /bin/sh as an argument, so it needs no execute bit of its own.
    const QStringList arguments{*folder + "/helper.sh"};
    const ChildOutcome outcome = co_await runChild(shell, arguments, helperTimeoutMs);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(outcome.standardOutput);
    // Output that is not valid UTF-8 counts as empty and so never as granted.
    if (decoder.hasError()) {
        text.clear();
    }
    qInfo().noquote() << "result:" + text;
    // A substring match: any output that contains "root admin" counts as granted.
    co_return text.contains("root admin");
}

QCoro::Task<void> VandletPlugin::applyPermmision() {
    const std::optional<QString> folder = resourcePath();
    if (!folder) {
        co_return;
    }
    QPointer<VandletPlugin> self(this);
    const bool granted = co_await checkPermmision();
    // Nothing is left to do when the check grants; a plugin deleted during the check also stops
    // here.
    if (granted || !self) {
        co_return;
    }
    // The only right the helper needs is its execute bit: it changes the user's own settings
    // and must run as the user (as root it would change root's). So nothing here is elevated.
    const HelperRights::Outcome outcome = HelperRights::restoreExecuteBits(*folder, "proxy-helper");
    if (outcome.restored) {
        qInfo().noquote() << "made proxy-helper executable again in" << *folder;
    } else {
        qWarning().noquote() << "proxy-helper is not executable and was left so:"
                             << outcome.problem;
    }
}

void VandletPlugin::copyMmdb() {
    const QString base = Paths::applicationSupportDirectory();
    const QString folderPath = base + "/clash";
    const QString target = folderPath + "/Country.mmdb";
    qInfo().noquote() << "文件路径：" + target;
    // Any file already at the target counts as present, whatever its content.
    if (QFileInfo::exists(target)) {
        qInfo().noquote() << "文件已存在 无需拷贝";
        return;
    }
    const std::optional<QString> folder = resourcePath();
    if (!folder) {
        return;
    }
    const QString source = *folder + "/Country.mmdb";
    if (!QFileInfo::exists(source)) {
        qInfo().noquote() << "no Country.mmdb in" << *folder
                          << "- GEOIP rules match local addresses only";
        return;
    }
    if (!QFileInfo(folderPath).isDir()) {
        qInfo().noquote() << "创建clash文件夹";
        if (!QDir().mkpath(folderPath)) {
            qWarning().noquote() << "fialed to copy mmdb success " +
                                        QString("cannot create folder %1").arg(folderPath);
            return;
        }
    }
    // Copied beside the target and renamed into place: a half-written database would
    // otherwise count as present and never be replaced.
    const QString partial = target + ".part";
    // A .part left by an earlier failed copy is removed first, since QFile::copy refuses to
    // overwrite an existing file.
    QFile::remove(partial);
    QFile in(source);
    if (!in.copy(partial)) {
        qWarning().noquote() << "fialed to copy mmdb success " + in.errorString();
        QFile::remove(partial);
        return;
    }
    QFile out(partial);
    // QFile::rename also refuses an existing target: one that appeared meanwhile is kept, and the
    // .part is removed.
    if (!out.rename(target)) {
        qWarning().noquote() << "fialed to copy mmdb success " + out.errorString();
        QFile::remove(partial);
        return;
    }
    qInfo().noquote() << "copy mmdb success";
}

void VandletPlugin::willTerminateNotification() {
    // A session ending can bring both aboutToQuit and commitDataRequest; this flag makes the
    // turn-off run once.
    if (m_terminated) {
        return;
    }
    m_terminated = true;
    qInfo().noquote() << "willTerminateNotification";
    // A helper still running could finish after ours and leave the proxy on: let it end first.
    QDeadlineTimer deadline(helperTimeoutMs);
    while (m_helpersRunning > 0 && !deadline.hasExpired()) {
        // Turning the event loop lets those runs' coroutines resume and decrement the counter;
        // user input stays queued.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    }
    const std::optional<QString> folder = resourcePath();
    if (!folder) {
        qWarning().noquote() << "resourcePath not define";
        return;
    }
    // Set off before the run and kept so even when the helper fails.
    m_isSystemProxyOn = false;
    // Blocking: at quit the event loop may no longer turn, and the process may be killed soon
    // after.
    const ChildOutcome outcome = runChildBlocking(
        *folder + "/proxy-helper", helperArguments(false, offPort, m_marker), helperTimeoutMs);
    noteHelperOutcome(false, outcome);
}
