#pragma once

#include "platform/binary_messenger.h"
#include "platform/method_channel.h"
#include "platform/method_channel_error.h"
#include "platform/plugin_registrar.h"
#include "plugin/src/stale_proxy_marker.h"
#include "plugin/src/vandlet_plugin.h"
#include "plugin/src/vandlet_resources.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QtTest>

#include <functional>
#include <memory>

/// A resource folder whose proxy-helper and helper.sh only record what they were asked to do.
/// The helper writes a stand-in for the user's settings where "-save" points. Beside it, a
/// folder of would-be elevation programs (pkexec, sudo, doas, su) records any call.
class FakeResources {
public:
    explicit FakeResources(const QString &folderName = "vandlet") {
        m_path = m_root.path() + "/" + folderName;
        QDir().mkpath(m_path);
        writeScript(m_path + "/proxy-helper",
                    "#!/bin/sh\n"
                    "d=$(dirname -- \"$0\")\n"
                    "[ -f \"$d/delay\" ] && sleep \"$(cat \"$d/delay\")\"\n"
                    "printf '[%s]' \"$@\" >> \"$d/helper-calls\"\n"
                    "echo >> \"$d/helper-calls\"\n"
                    "code=0\n"
                    "[ -f \"$d/fail\" ] && code=$(cat \"$d/fail\")\n"
                    "if [ \"$code\" != 4 ]; then\n"
                    "  prev=\n"
                    "  for a in \"$@\"; do\n"
                    "    [ \"$prev\" = -save ] && echo saved > \"$a\"\n"
                    "    prev=$a\n"
                    "  done\n"
                    "fi\n"
                    "[ \"$code\" != 0 ] && { echo 'cannot reach gsettings' >&2; exit \"$code\"; }\n"
                    "exit 0\n");
        setHelperSays("root admin");
        QDir().mkpath(elevationBin());
        for (const char *name : {"pkexec", "sudo", "doas", "su"}) {
            writeScript(elevationBin() + "/" + name, "#!/bin/sh\n"
                                                     "printf '[%s]' \"$0\" \"$@\" >> \"" +
                                                         m_root.path().toUtf8() +
                                                         "/elevation-calls\"\n"
                                                         "echo >> \"" +
                                                         m_root.path().toUtf8() +
                                                         "/elevation-calls\"\n");
        }
    }

    QString path() const { return m_path; }
    QString helperPath() const { return m_path + "/proxy-helper"; }
    /// A folder to put first on PATH: every elevation program there only records its call.
    QString elevationBin() const { return m_root.path() + "/elevation-bin"; }

    void setHelperSays(const QString &text) {
        QFile file(m_path + "/helper.sh");
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("#!/bin/sh\nprintf '%s\\n' '" + text.toUtf8() + "'\n");
    }
    void setHelperDelay(const QString &seconds) {
        QFile file(m_path + "/delay");
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(seconds.toUtf8());
    }

    /// From now on the helper records its call and then ends with this exit status (0: works).
    /// With 4 it saves nothing, as the real helper when it cannot read the settings.
    void setHelperExitCode(int code) {
        if (code != 0) {
            QFile file(m_path + "/fail");
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(QByteArray::number(code));
        } else {
            QFile::remove(m_path + "/fail");
        }
    }
    void setHelperFails(bool fails) { setHelperExitCode(fails ? 1 : 0); }

    QStringList helperCalls() const { return lines(m_path + "/helper-calls"); }
    QStringList elevationCalls() const { return lines(m_root.path() + "/elevation-calls"); }

private:
    static void writeScript(const QString &path, const QByteArray &text) {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
    static QStringList lines(const QString &path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir m_root;
    QString m_path;
};

/// The helper's argument vectors as the fake records them.
inline QString helperOnCall(const QString &port) {
    return "[-mode][global][-http-port][" + port + "][-sock-port][" + port + "][-save][" +
           StaleProxyMarker().savedSettingsPath() + "]";
}
inline QString helperOffCall(bool restore) {
    return "[-mode][off][-http-port][7890][-sock-port][7890]" +
           (restore ? "[-restore][" + StaleProxyMarker().savedSettingsPath() + "]" : QString());
}

/// The answer of one channel call, filled in when it arrives.
struct CallOutcome {
    bool done = false;
    QVariant value;
    QString error; ///< "notImplemented" or the failure's text
};

inline QCoro::Task<void> capture(QCoro::Task<QVariant> call, std::shared_ptr<CallOutcome> out,
                                 std::function<void()> onDone = {}) {
    try {
        out->value = co_await std::move(call);
    } catch (const MissingPluginError &) {
        out->error = "notImplemented";
    } catch (const std::exception &error) {
        out->error = QString::fromUtf8(error.what());
    }
    out->done = true;
    if (onDone) {
        onDone();
    }
}

/// The plug-in registered on a private messenger, with the app's end of the channel recording
/// what the plug-in sends back.
class Harness {
public:
    explicit Harness(const QString &resourceFolder) {
        qputenv(VandletResources::overrideVariable, resourceFolder.toUtf8());
        registrar = std::make_unique<PluginRegistrar>("VandletPlugin", &messenger);
        VandletPlugin::registerWith(*registrar);
        app = std::make_unique<MethodChannel>("vandlet", &messenger, ChannelSide::App);
        app->setMethodCallHandler([this](const MethodCall &call, MethodResult result) {
            events << call.method + ":" + call.arguments.toString();
            result.success();
        });
    }
    ~Harness() {
        app.reset();
        VandletPlugin::unregister();
    }

    std::shared_ptr<CallOutcome> call(const QString &method, const QVariant &arguments = {}) {
        auto out = std::make_shared<CallOutcome>();
        capture(app->invokeMethod(method, arguments), out,
                [this, method] { events << "reply:" + method; });
        return out;
    }
    /// Calls and waits for the answer.
    CallOutcome callAndWait(const QString &method, const QVariant &arguments = {}) {
        auto out = call(method, arguments);
        QDeadlineTimer deadline(20000);
        while (!out->done && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // "proxySync" follows its reply in a later step.
        QTest::qWait(50);
        return *out;
    }

    BinaryMessenger messenger;
    std::unique_ptr<PluginRegistrar> registrar;
    std::unique_ptr<MethodChannel> app;
    QStringList events;
};
