#pragma once

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

/// A resource folder whose proxy-helper, helper.sh and elevation program only record what they
/// were asked to do.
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
                    "[ -f \"$d/fail\" ] && { echo 'cannot reach gsettings' >&2; exit 1; }\n"
                    "exit 0\n");
        setHelperSays("root admin");
        writeScript(m_path + "/cmd.sh", "#!/bin/sh\nexit 0\n");
        writeScript(elevationProgram(), "#!/bin/sh\n"
                                        "printf '[%s]' \"$@\" >> \"$(dirname -- \"$0\")/"
                                        "elevation-calls\"\n"
                                        "echo >> \"$(dirname -- \"$0\")/elevation-calls\"\n");
    }

    QString path() const { return m_path; }
    QString elevationProgram() const { return m_root.path() + "/fake-pkexec"; }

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

    /// From now on the helper records its call and then fails (exit status 1).
    void setHelperFails(bool fails) {
        if (fails) {
            QFile file(m_path + "/fail");
            file.open(QIODevice::WriteOnly);
        } else {
            QFile::remove(m_path + "/fail");
        }
    }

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
