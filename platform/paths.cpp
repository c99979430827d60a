/*
 * Resolves desktop folders from Qt's standard locations, the environment and the running process.
 */
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString Paths::applicationSupportDirectory() {
    // GenericDataLocation rather than AppDataLocation: the latter depends on the
    // QCoreApplication names, which tools and tests set differently.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/orvanta");
}

QString Paths::documentsDirectory() {
    QString fromEnvironment = qEnvironmentVariable("XDG_DOCUMENTS_DIR");
    if (!fromEnvironment.isEmpty()) {
        // user-dirs.dirs style values are written relative to $HOME.
        if (fromEnvironment.startsWith(QLatin1String("$HOME"))) {
            // Example: with home /home/user, "$HOME/Docs" becomes "/home/user/Docs"; cleanPath
            // then drops doubled and trailing slashes.
            fromEnvironment.replace(0, 5, QDir::homePath());
        }
        return QDir::cleanPath(fromEnvironment);
    }
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString Paths::executableDirectory() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationDirPath();
    }
    // Without a QCoreApplication, the target of /proc/self/exe gives the executable's path, so
    // this also works before the app object exists.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

bool Paths::makeOwnerOnlyDirectory(const QString &dir) {
    if (!QDir().mkpath(dir))
        return false;
    // mkpath also succeeds for a folder that already exists, so an existing folder is narrowed
    // here too; the result is true once the folder exists, whatever setPermissions reports.
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}
