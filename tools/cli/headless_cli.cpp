/*
 * Runs the orvanta-cli commands without a window, against the stored configurations, the engine
 * and a running core's controller. run routes log output away from standard output, then starts
 * runAndQuit from the event loop and returns the code it passes to exit. dispatch chooses a
 * command by its first word and argument count. Wrong command lines raise UsageError, which gives
 * exit code 2 with the usage text; any other exception gives code 1. LocalPlugin answers the proxy
 * plug-in's channel when the system proxy must stay untouched, and RunningCore reaches whichever
 * core already runs. The run command keeps going until SIGINT or SIGTERM sets a flag polled every
 * 100 ms.
 */
#include "headless_cli.h"

#include "config_summary.h"

#include "clash/proxy_storage.h"
#include "clash/subscription_info.h"
#include "engine/clash_engine.h"
#include "engine/connection_info.h"
#include "engine/controller_client.h"
#include "engine/ffi_clash_helper.h"
#include "engine/lan_access.h"
#include "engine/latency_test_mixin.h"
#include "pages/clash_config/clash_config_ex.h"
#include "pages/clash_config/clash_config_helper.h"
#include "pages/clash_config/subscription_updater.h"
#include "platform/background_task.h"
#include "platform/binary_messenger.h"
#include "platform/custom_debug_print.h"
#include "platform/method_channel.h"
#include "platform/paths.h"
#include "platform/plugin_registry.h"
#include "plugin/protocol/vandlet_protocol.h"
#include "plugin/src/vandlet_plugin.h"
#include "shell/frame/autostart_entry.h"
#include "shell/frame/tray_settings.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Printed after "usage:" when a command line is wrong.
const char *const HeadlessCli::kUsage =
    "       orvanta-cli [--verbose] add URL|FILE [--name N] [--compatible]\n"
    "       orvanta-cli [--verbose] list | status\n"
    "       orvanta-cli [--verbose] use|remove|refresh SOURCE\n"
    "       orvanta-cli [--verbose] mode Global|Rule\n"
    "       orvanta-cli [--verbose] select GROUP NODE\n"
    "       orvanta-cli [--verbose] test NODE\n"
    "       orvanta-cli [--verbose] run [--system-proxy] [--allow-lan]\n"
    "       orvanta-cli [--verbose] connections | close ID|all\n"
    "       orvanta-cli autostart on|off | autostart proxy on|off | settings\n";

QString HeadlessCli::logFilePath() {
    return Paths::applicationSupportDirectory() + QStringLiteral("/orvanta-cli.log");
}

// The %1 is replaced by the log path, so the note names the file actually written.
QString HeadlessCli::outputNote() {
    return QStringLiteral(
               "Results go to standard output, errors to standard error with exit code 1\n"
               "(2 for a wrong command line). Log lines (engine, loading, store) go to\n"
               "%1;\n"
               "with --verbose they are printed on standard error as well.\n")
        .arg(logFilePath());
}

namespace {
// Each line is written as UTF-8 and flushed at once, so results appear in order even when standard
// output is a pipe.
void out(const QString &text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void err(const QString &text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// The log of earlier runs is kept up to this size, then moved to ".1" (one generation).
constexpr qint64 kLogFileLimit = 1024 * 1024;

/// Sends the log lines (customDebugPrint and every Qt message) to the log file, and to standard
/// error with verbose, so standard output carries only the command's own results.
void routeLog(bool verbose) {
    // A log over 1 MiB (1048576 bytes) becomes the ".1" file. The old ".1" is removed first
    // because QFile::rename does not overwrite an existing file, so only one older generation is
    // kept.
    QList<std::FILE *> streams;
    const QString path = HeadlessCli::logFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (QFileInfo(path).size() > kLogFileLimit) {
        QFile::remove(path + QStringLiteral(".1"));
        QFile::rename(path, path + QStringLiteral(".1"));
    }
    // Kept open until the process ends: the engine logs up to its last moment.
    // The log names the user's destinations: owner only.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // The mode given to open applies only when the file is created, and is reduced by the umask.
    // fchmod makes an existing log owner-only as well.
    if (fd >= 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    if (std::FILE *file = fd >= 0 ? ::fdopen(fd, "a") : nullptr)
        streams.append(file);
    else
        err(QStringLiteral("orvanta-cli: cannot write the log file %1: %2")
                .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // With verbose the same lines also go to standard error, which keeps standard output for
    // results.
    if (verbose)
        streams.append(stderr);
    setDebugPrintStreams(streams);
    installCustomDebugPrint();
}

// Kept apart from other runtime errors so runAndQuit can print the usage text and exit with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Stands in for the plug-in when the system proxy is not to be touched: it reports the
/// proxy as on once asked to turn it on, so the engine drives the core as the app does.
class LocalPlugin {
public:
    LocalPlugin()
        : m_channel(VandletProtocol::channel, BinaryMessenger::instance(), ChannelSide::Plugin) {
        // proxyStatus is answered with the last switch asked for. A turn-on or turn-off sets it
        // and pushes "proxySync" from a background task. Every other method, including these two,
        // gets an empty success.
        m_channel.setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
            if (call.method == VandletProtocol::proxyStatus) {
                result.success(m_status);
                return;
            }
            if (call.method == VandletProtocol::turnOnProxy ||
                call.method == VandletProtocol::turnOffProxy) {
                m_status = call.method == VandletProtocol::turnOnProxy ? 1 : 0;
                BackgroundTask::start(m_channel.invokeMethod(VandletProtocol::proxySync, m_status),
                                      QStringLiteral("proxySync"));
            }
            result.success();
        });
    }

private:
    MethodChannel m_channel;
    // Zero until a turn-on arrives, as the real plug-in reports before anything is switched.
    int m_status = 0;
};

QCoro::Task<ClashConfigPtr> findConfig(QString source) {
    const QList<ClashConfigPtr> configs = co_await ProxyStorage::getInstance()->getClashConfigs();
    // A file is stored as a file:// URL: the path given to `add` finds it too.
    const QString asFile = QStringLiteral("file://") + QFileInfo(source).absoluteFilePath();
    for (const ClashConfigPtr &config : configs)
        if (config->sourcePath == source || config->name == source ||
            (!source.contains(u"://") && config->sourcePath == asFile))
            co_return config;
    throw std::runtime_error("no such configuration: " + source.toStdString());
}

// Polls every 20 ms with no time limit until the engine reports itself initialised.
QCoro::Task<ClashEngine *> startedEngine() {
    ClashEngine *engine = ClashEngine::getInstance();
    while (!engine->isInitialized)
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    co_return engine;
}

// A missing configuration throws. An error from loading throws its text, but an empty error text
// counts as success.
QCoro::Task<ClashConfigPtr> loadedCurrent() {
    ClashConfigPtr config = co_await ProxyStorage::getInstance()->getCurrentClashConfig();
    if (!config)
        throw std::runtime_error("no configuration: add one first");
    if (const auto error = co_await ClashConfigEx::loadConfigEx(config); error && !error->isEmpty())
        throw std::runtime_error(error->toStdString());
    co_return config;
}

/// The current configuration read from its local copy, without asking the core: enough to know
/// its groups and nodes.
QCoro::Task<ClashConfigPtr> parsedCurrent() {
    ClashConfigPtr config = co_await ProxyStorage::getInstance()->getCurrentClashConfig();
    if (!config)
        throw std::runtime_error("no configuration: add one first");
    const QString path = co_await config->getLocalPath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no local copy of " + config->name.toStdString() + " (" +
                                 path.toStdString() + "): refresh it first");
    const QByteArray text = file.readAll();
    config->parseDocument(std::string_view(text.constData(), size_t(text.size())));
    co_return config;
}

// Options may come before or after the source. Any second free argument is a usage error. A source
// starting with "http" is fetched; anything else is read as a file by its absolute path.
QCoro::Task<int> add(QStringList args) {
    QString source;
    std::optional<QString> name;
    bool compatible = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--name" && i + 1 < args.size())
            name = args[++i];
        else if (args[i] == u"--compatible")
            compatible = true;
        else if (source.isEmpty())
            source = args[i];
        else
            throw UsageError("unexpected argument");
    }
    if (source.isEmpty())
        throw UsageError("add needs a URL or a file");
    // The check needs the core's delay service.
    co_await startedEngine();
    ClashConfigPtr config = source.startsWith(u"http")
                                ? ClashConfig::create(source)
                                : ClashConfig::fromFile(QFileInfo(source).absoluteFilePath());
    if (name)
        config->name = *name;
    ClashConfigEx::setClashCompatible(*config, compatible);
    // The load checks the configuration against the running core; its error goes to standard error
    // with exit code 1, and nothing is stored.
    const std::optional<QString> error = co_await ClashConfigEx::loadConfigEx(config);
    if (error && !error->isEmpty()) {
        err(*error);
        co_return 1;
    }
    // Without --name, the name the subscription server suggests beats a piece of its URL.
    if (!name && !config->subscription.suggestedName.isEmpty())
        config->name = config->subscription.suggestedName;
    // Stored only after loading succeeded, with the node count from that load.
    co_await ProxyStorage::getInstance()->addOrUpdateClashConfig(config);
    out(QStringLiteral("added ") + config->name + QStringLiteral(" (") +
        QString::number(config->proxies.size()) + QStringLiteral(" nodes)"));
    co_return 0;
}

// The current configuration is marked with "* ". Fields are separated by tabs, and the usage
// column appears only when there is something to show.
QCoro::Task<int> list() {
    ProxyStorage *storage = ProxyStorage::getInstance();
    const QList<ClashConfigPtr> configs = co_await storage->getClashConfigs();
    const ClashConfigPtr current = co_await storage->getCurrentClashConfig();
    for (const ClashConfigPtr &config : configs) {
        const QString usage = subscriptionUsageLine(config->subscription);
        out((config == current ? QStringLiteral("* ") : QStringLiteral("  ")) + config->name +
            u'\t' + config->sourcePath + (usage.isEmpty() ? QString() : u'\t' + usage));
    }
    co_return 0;
}

QCoro::Task<int> status() {
    int code = 0;
    ProxyStorage *storage = ProxyStorage::getInstance();
    const ClashConfigPtr current = co_await storage->getCurrentClashConfig();
    const QString mode = co_await storage->mode();
    out(QStringLiteral("config: ") +
        (current ? current->name + u' ' + current->sourcePath : QStringLiteral("none")));
    // An unsaved mode is shown as Rule.
    out(QStringLiteral("mode: ") + (mode.isEmpty() ? QStringLiteral("Rule") : mode));
    if (current) {
        // What the local copy holds is enough; a copy that cannot be read is reported, and the
        // rest of the status still shown.
        ClashConfigPtr parsed;
        try {
            parsed = co_await parsedCurrent();
        } catch (const std::exception &e) {
            err(QString::fromUtf8(e.what()));
            code = 1;
        }
        if (parsed) {
            for (const ProxyGroupPtr &group : parsed->proxyGroups) {
                // Only select groups have a node chosen by the user, so only they are listed; an
                // empty stored choice shows as "(first)".
                if (group->type != ProxyGroupType::select)
                    continue;
                const QString node =
                    co_await storage->getSelectedNodeName(parsed->sourcePath, group->name());
                out(QStringLiteral("node: ") + group->name() + QStringLiteral(" = ") +
                    (node.isEmpty() ? QStringLiteral("(first)") : node));
            }
        }
    }
    // The plug-in's marker exists while it has the system proxy on.
    const bool proxyOn = QFileInfo::exists(Paths::applicationSupportDirectory() + u'/' +
                                           VandletProtocol::staleProxyMarkerFileName);
    out(QStringLiteral("proxy: ") + (proxyOn ? QStringLiteral("on") : QStringLiteral("off")));
    co_return code;
}

// GLOBAL is accepted even without a select group of that name. With no such group, the node may be
// any proxy of the configuration. Otherwise it must be a member of the group. The choice is saved
// under the configuration's source path.
QCoro::Task<int> select(QString groupName, QString node) {
    const ClashConfigPtr config = co_await parsedCurrent();
    const ProxyGroupPtr group = config->proxyGroupMap.value(groupName);
    if (groupName != u"GLOBAL" && (!group || group->type != ProxyGroupType::select))
        throw std::runtime_error("no select group " + groupName.toStdString());
    const bool member = group ? group->proxies.contains(node) : config->proxyMap.contains(node);
    if (!member)
        throw std::runtime_error("no node " + node.toStdString() + " in " +
                                 groupName.toStdString());
    co_await ProxyStorage::getInstance()->saveSelectedNodeName(config->sourcePath, node, groupName);
    out(groupName + QStringLiteral(" = ") + node);
    co_return 0;
}

QCoro::Task<int> test(QString node) {
    ClashEngine *engine = co_await startedEngine();
    // Lives for the whole test, so the engine's proxy calls are answered without touching the
    // system proxy.
    LocalPlugin plugin;
    const ClashConfigPtr config = co_await loadedCurrent();
    co_await engine->switchConfig(config);
    // The delay service must hold the configuration before it can test one of its nodes.
    co_await QCoro::sleepFor(std::chrono::milliseconds(300));
    const auto answer = co_await engine->testProxy(node);
    const std::optional<double> shown = LatencyTestMixin::latencyFrom(answer, node);
    const auto it = answer.constFind(node);
    // A node missing from the answer, or with no delay or a negative one, counts as failed with
    // exit code 1.
    if (it == answer.constEnd() || !it->delay || *it->delay < 0) {
        err(node + QStringLiteral(": failed"));
        co_return 1;
    }
    // Prints the measured delay and the value latencyFrom gives, or 0 when that gives none.
    out(node + QStringLiteral(": ") + QString::number(*it->delay) + QStringLiteral(" ms (shown ") +
        QString::number(shown.value_or(0)) + QStringLiteral(")"));
    co_return 0;
}

/// The controller of the core that runs now, the app's or `run`'s: both run the current
/// configuration, so its working copy tells where the controller listens and its secret. With
/// no configuration (or no copy of it) the core runs the initial one: 127.0.0.1:9090 and the
/// installation's secret.
class RunningCore {
public:
    // The constructor is private, so the object is made with new rather than make_unique. A
    // configuration that cannot be read leaves m_config null instead of failing the command.
    static QCoro::Task<std::unique_ptr<RunningCore>> find() {
        auto core = std::unique_ptr<RunningCore>(new RunningCore);
        try {
            core->m_config = co_await parsedCurrent();
        } catch (const std::exception &) {
            core->m_config = nullptr;
        }
        co_return core;
    }

    ControllerClient &controller() { return m_controller; }

    /// Throws with a message a user can act on unless the core took the request.
    void check(const HttpResponse &response) const {
        const std::string where = m_controller.address().toStdString();
        if (!response.replied)
            throw std::runtime_error("no proxy core is running (nothing answers at " + where +
                                     "); start the app or orvanta-cli run");
        if (response.status == 401)
            throw std::runtime_error("the proxy core at " + where +
                                     " refused this installation's secret");
        if (!response.ok())
            throw std::runtime_error("the proxy core at " + where + " answered " +
                                     std::to_string(response.status) + ": " +
                                     response.body.toStdString());
    }

    QCoro::Task<ConnectionList> connections() {
        const HttpResponse response = co_await m_controller.connections();
        check(response);
        co_return ConnectionList::fromJson(response.body);
    }

private:
    RunningCore() = default;

    HttpClient m_http;
    ClashConfigPtr m_config;
    // Declared after m_http and m_config, so both exist when it is built. The lambda reads
    // m_config on each use, so the value find assigns later is seen.
    ControllerClient m_controller{m_http, [this] { return m_config; }};
};

/// How many characters of an id the table shows; `close` takes any unique beginning.
constexpr qsizetype kShortIdLength = 8;

/// The rows under their headings, each column as wide as its widest cell.
void printTable(const QList<QStringList> &rows) {
    // First pass: each column's width is its widest cell, headings included.
    QList<qsizetype> widths;
    for (const QStringList &row : rows)
        for (qsizetype column = 0; column < row.size(); ++column) {
            if (widths.size() <= column)
                widths.append(0);
            widths[column] = std::max(widths[column], row[column].size());
        }
    for (const QStringList &row : rows) {
        QString line;
        // Every column but the last is padded to its width plus two spaces. The last is not
        // padded, so lines carry no trailing spaces; a widest id of 8 characters gives a column of
        // 10.
        for (qsizetype column = 0; column < row.size(); ++column)
            line += column + 1 == row.size() ? row[column]
                                             : row[column].leftJustified(widths[column] + 2);
        out(line);
    }
}

QCoro::Task<int> connections() {
    std::unique_ptr<RunningCore> core = co_await RunningCore::find();
    const ConnectionList list = co_await core->connections();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QList<QStringList> rows{{"ID", "HOST", "NETWORK", "RULE", "CHAIN", "UP", "DOWN", "TIME"}};
    for (const ConnectionEntry &entry : list.connections)
        rows.append({entry.id.left(kShortIdLength), entry.address, entry.network, entry.rule,
                     entry.chain, SubscriptionInfo::formatBytes(quint64(entry.upload)),
                     SubscriptionInfo::formatBytes(quint64(entry.download)),
                     entry.startMs > 0 ? ConnectionEntry::durationText(now - entry.startMs)
                                       : QStringLiteral("-")});
    printTable(rows);
    co_return 0;
}

QCoro::Task<int> closeConnections(QString which) {
    std::unique_ptr<RunningCore> core = co_await RunningCore::find();
    // The list is fetched first. For "all" the count printed is the size of that list.
    const ConnectionList list = co_await core->connections();
    if (which == u"all") {
        core->check(co_await core->controller().closeAllConnections());
        out(QStringLiteral("closed %1 connections").arg(list.connections.size()));
        co_return 0;
    }
    // The core answers a close of an unknown id like any other: the list decides.
    QList<const ConnectionEntry *> found;
    for (const ConnectionEntry &entry : list.connections)
        if (entry.id.startsWith(which, Qt::CaseInsensitive))
            found.append(&entry);
    if (found.isEmpty())
        throw std::runtime_error("no connection " + which.toStdString());
    if (found.size() > 1)
        throw std::runtime_error(which.toStdString() + " begins " + std::to_string(found.size()) +
                                 " connection ids: give more of it");
    // The entry is copied before the close, so its id and address remain for the message.
    const ConnectionEntry entry = *found.first();
    core->check(co_await core->controller().closeConnection(entry.id));
    out(QStringLiteral("closed ") + entry.id.left(kShortIdLength) + u' ' + entry.address);
    co_return 0;
}

// Set only by onSignal and polled by runEngine.
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) {
    g_stop = 1;
}

// Either the real plug-in is registered, which switches the system proxy, or LocalPlugin answers
// in its place. Both are destroyed when the coroutine ends.
QCoro::Task<int> runEngine(bool systemProxy) {
    ClashEngine *engine = co_await startedEngine();
    std::unique_ptr<LocalPlugin> local;
    std::unique_ptr<PluginRegistry> registry;
    if (systemProxy) {
        registry = std::make_unique<PluginRegistry>(BinaryMessenger::instance());
        VandletPlugin::registerWith(registry->registrarForPlugin(QStringLiteral("VandletPlugin")));
    } else {
        local = std::make_unique<LocalPlugin>();
    }
    const ClashConfigPtr config = co_await loadedCurrent();
    co_await engine->switchConfig(config);
    // The plug-in answers with "proxySync"; once the engine has taken it, the configuration is
    // pushed to the core once more and awaited, so "running" means the port serves it.
    auto statusChanged = qCoro(engine, &ClashEngine::proxyStatusStream, std::chrono::seconds(30));
    co_await engine->turnOnProxy();
    const std::optional<int> status = co_await std::move(statusChanged);
    if (status.value_or(0) != 1)
        throw std::runtime_error("the system proxy could not be turned on");
    // Pushing the configuration again and checking the port means "running" is printed only once
    // the core serves it.
    co_await engine->applyChanges();
    const bool answering = co_await engine->isProxyServerStarted();
    if (!answering)
        throw std::runtime_error("the proxy core does not answer; see the log in " +
                                 HeadlessCli::logFilePath().toStdString());
    out(QStringLiteral("running ") + config->name + QStringLiteral(" on port ") +
        (config->port ? QString::number(*config->port) : QStringLiteral("?")) +
        (systemProxy ? QStringLiteral(", system proxy on") : QString()) +
        QStringLiteral("; Ctrl-C stops"));
    // Subscriptions stay fresh while the run lasts, as in the app.
    SubscriptionUpdater::startForApp();
    QObject::connect(engine, &ClashEngine::trafficStream, engine, [](TrafficInfo info) {
        out(QStringLiteral("up %1 B/s  down %2 B/s").arg(info.up).arg(info.down));
    });

    // The handlers are installed only after startup; a signal before this point keeps its default
    // action.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop)
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    out(QStringLiteral("stopping"));
    // Turned off through the engine, so the real plug-in restores the system proxy before it is
    // unregistered.
    co_await engine->turnOffProxy();
    // The plug-in answers the switch with "proxySync"; give it the time to finish.
    co_await QCoro::sleepFor(std::chrono::milliseconds(500));
    if (systemProxy)
        VandletPlugin::unregister();
    co_return 0;
}

// Anything other than exactly "on" or "off" is a usage error.
bool onOff(const QString &word) {
    if (word != u"on" && word != u"off")
        throw UsageError("expected on or off, not " + word.toStdString());
    return word == u"on";
}

QString onOffText(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

/// The desktop settings: the login entry and whether the app turns the proxy on at start.
int autostart(const QStringList &args) {
    // Two words set the login entry; three words beginning with "proxy" set whether the app turns
    // the proxy on at start. Any other shape is a usage error.
    if (args.size() == 2) {
        const bool on = onOff(args[1]);
        const QString error = on ? AutostartEntry::enable(AutostartEntry::appProgram())
                                 : AutostartEntry::disable();
        if (!error.isEmpty()) {
            err(error);
            return 1;
        }
        out(QStringLiteral("start at login: ") + onOffText(on));
        return 0;
    }
    if (args.size() == 3 && args[1] == u"proxy") {
        const bool on = onOff(args[2]);
        const PreferencesStore::Result result = TraySettings::setProxyOnAtStart(on);
        if (!result.ok()) {
            err(result.error);
            return 1;
        }
        out(QStringLiteral("proxy on at start: ") + onOffText(on));
        return 0;
    }
    throw UsageError("autostart on|off or autostart proxy on|off");
}

int printSettings() {
    // The entry's file path is shown only when the entry is enabled.
    out(QStringLiteral("start at login: ") + onOffText(AutostartEntry::isEnabled()) +
        (AutostartEntry::isEnabled() ? QStringLiteral(" (") + AutostartEntry::filePath() + u')'
                                     : QString()));
    out(QStringLiteral("proxy on at start: ") + onOffText(TraySettings::proxyOnAtStart()));
    out(QStringLiteral("keep running in the tray: ") + onOffText(TraySettings::keepInTray()));
    return 0;
}

QCoro::Task<int> dispatch(QStringList args) {
    const QString command = args.value(0);
    ProxyStorage *storage = ProxyStorage::getInstance();
    // add, autostart and run check their own arguments. The other commands require an exact
    // argument count and otherwise fall through to the usage error.
    if (command == u"add")
        co_return co_await add(args);
    if (command == u"list" && args.size() == 1)
        co_return co_await list();
    if (command == u"status" && args.size() == 1)
        co_return co_await status();
    if (command == u"use" && args.size() == 2) {
        const ClashConfigPtr config = co_await findConfig(args[1]);
        co_await storage->setCurrentClashConfig(config->sourcePath);
        out(QStringLiteral("current: ") + config->name);
        co_return 0;
    }
    if (command == u"remove" && args.size() == 2) {
        const ClashConfigPtr config = co_await findConfig(args[1]);
        co_await storage->delClashConfig(config->sourcePath);
        out(QStringLiteral("removed ") + config->name);
        co_return 0;
    }
    if (command == u"refresh" && args.size() == 2) {
        const ClashConfigPtr config = co_await findConfig(args[1]);
        // Refreshing needs the initialised engine, as loading does in add.
        co_await startedEngine();
        const bool refreshed = co_await ClashConfigHelper::getInstance()->doRefConfig(config);
        if (!refreshed) {
            err(QStringLiteral("refresh failed: ") + config->name);
            co_return 1;
        }
        out(QStringLiteral("refreshed ") + config->name);
        co_return 0;
    }
    if (command == u"mode" && args.size() == 2) {
        if (args[1] != u"Global" && args[1] != u"Rule")
            throw UsageError("mode is Global or Rule");
        co_await storage->saveMode(args[1]);
        out(QStringLiteral("mode: ") + args[1]);
        co_return 0;
    }
    if (command == u"select" && args.size() == 3)
        co_return co_await select(args[1], args[2]);
    if (command == u"test" && args.size() == 2)
        co_return co_await test(args[1]);
    if (command == u"connections" && args.size() == 1)
        co_return co_await connections();
    // An empty id would match every connection, so it falls through to the usage error.
    if (command == u"close" && args.size() == 2 && !args[1].isEmpty())
        co_return co_await closeConnections(args[1]);
    if (command == u"autostart")
        co_return autostart(args);
    if (command == u"settings" && args.size() == 1)
        co_return printSettings();
    if (command == u"run") {
        bool systemProxy = false;
        for (const QString &option : args.mid(1)) {
            if (option == u"--system-proxy")
                systemProxy = true;
            else if (option == u"--allow-lan")
                // The user's consent for this run: the document's allow-lan takes effect.
                LanAccess::allowForThisRun();
            else
                throw UsageError("unknown option of run: " + option.toStdString());
        }
        co_return co_await runEngine(systemProxy);
    }
    throw UsageError("unknown command or arguments");
}

QCoro::Task<void> runAndQuit(QStringList args, int *code) {
    // UsageError is caught before std::exception because it derives from it; in the other order
    // every usage error would exit with 1.
    try {
        *code = co_await dispatch(args);
    } catch (const UsageError &e) {
        err(QString::fromUtf8(e.what()));
        err(QStringLiteral("usage:\n") + QString::fromUtf8(HeadlessCli::kUsage));
        *code = 2;
    } catch (const std::exception &e) {
        err(QString::fromUtf8(e.what()));
        *code = 1;
    }
    // The code is written before exit, so run returns it from exec.
    QCoreApplication::exit(*code);
}
} // namespace

// Only the first word is checked; wrong arguments are left to dispatch, which reports them with
// exit code 2.
bool HeadlessCli::handles(const QStringList &args) {
    static const QStringList commands = {
        "add",    "list", "use", "remove",    "refresh",  "mode",        "select",
        "status", "test", "run", "autostart", "settings", "connections", "close"};
    return !args.isEmpty() && commands.contains(args.first());
}

int HeadlessCli::run(const QStringList &args, bool verbose) {
    routeLog(verbose);
    // Stays valid for the lambda because exec returns only after runAndQuit has set it and called
    // exit.
    int code = 1;
    // The zero-delay timer starts the command only once exec has the event loop running, which the
    // coroutines need.
    QTimer::singleShot(
        0, [&] { BackgroundTask::start(runAndQuit(args, &code), QStringLiteral("orvanta-cli")); });
    return QCoreApplication::exec();
}
