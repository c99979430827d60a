/*
 * Manages the login autostart file, whose presence is the on/off state: enable() writes it and
 * disable() removes it. contents() builds the entry text, and execArgument() quotes and escapes
 * the program path for the Exec key. appProgram() chooses which executable that path names.
 */
#include "shell/frame/autostart_entry.h"

#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
const QString kEntryName = QStringLiteral("orvanta.desktop");
const QString kAppProgramName = QStringLiteral("Orvanta");
} // namespace

QString AutostartEntry::filePath() {
    // GenericConfigLocation follows XDG_CONFIG_HOME, else ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + kEntryName;
}

bool AutostartEntry::isEnabled() {
    return QFileInfo::exists(filePath());
}

QString AutostartEntry::execArgument(const QString &program) {
    // Inside a quoted argument ", `, $ and \ take a backslash; the desktop file's own string
    // escaping then doubles every backslash.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (const QChar c : program)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString value = program;
    if (needsQuotes) {
        QString quoted;
        for (const QChar c : program) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        // E.g. /opt/my app/Orvanta becomes "/opt/my app/Orvanta", while a path with no reserved
        // character stays unquoted.
        value = u'"' + quoted + u'"';
    }
    // This runs on quoted and unquoted values alike, so a " inside the path, escaped to \" above,
    // is written as \\" in the file.
    value.replace(u'\\', QStringLiteral("\\\\"));
    // A field code marker would be expanded by the launcher.
    value.replace(u'%', QStringLiteral("%%"));
    return value;
}

QByteArray AutostartEntry::contents(const QString &program) {
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=Orvanta\n");
    text += QStringLiteral("Comment=Run Clash configurations and switch the system proxy\n");
    text += QStringLiteral("Exec=") + execArgument(program) + u'\n';
    text += QStringLiteral("Icon=orvanta\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

QString AutostartEntry::enable(const QString &program) {
    const QFileInfo info(program);
    // These checks run before anything touches the disk, so a refused path leaves any existing
    // entry as it was.
    if (program.isEmpty() || !info.isAbsolute())
        return QStringLiteral("the program path is not absolute: ") + program;
    if (!info.isFile() || !info.isExecutable())
        return QStringLiteral("no program to start at ") + program;
    const QString path = filePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("cannot create the folder ") + QFileInfo(path).absolutePath();
    QSaveFile file(path);
    const QByteArray text = contents(program);
    // QSaveFile writes to a temporary file and replaces the entry only on commit(), so a failed or
    // short write leaves the previous entry intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return QStringLiteral("cannot write ") + path + QStringLiteral(": ") + file.errorString();
    return {};
}

QString AutostartEntry::disable() {
    const QString path = filePath();
    QFile file(path);
    // A missing file passes, so disabling twice is no error.
    if (file.exists() && !file.remove())
        return QStringLiteral("cannot remove ") + path + QStringLiteral(": ") + file.errorString();
    return {};
}

QString AutostartEntry::appProgram() {
    const QString self = QCoreApplication::applicationFilePath();
    // When this process is itself named Orvanta, its own path is used. Otherwise the result names
    // Orvanta in the executable directory whether or not that file exists, and enable() checks it.
    if (QFileInfo(self).fileName() == kAppProgramName)
        return self;
    return QDir(Paths::executableDirectory()).filePath(kAppProgramName);
}
