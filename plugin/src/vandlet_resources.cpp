/*
 * Finds the plug-in's resource folder: the override variable wins over a path next to the
 * executable. It also maps an architecture name to the core library's folder name.
 */
#include "plugin/src/vandlet_resources.h"

#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

std::optional<QString> VandletResources::folder() {
    const QString override = qEnvironmentVariable(overrideVariable);
    const QString candidate =
        !override.isEmpty() ? override : Paths::executableDirectory() + "/../share/orvanta/vandlet";
    const QFileInfo info(candidate);
    if (!info.isDir()) {
        return std::nullopt;
    }
    // cleanPath folds the "..": an executable in /opt/app/bin gives
    // /opt/app/share/orvanta/vandlet.
    return QDir::cleanPath(info.absoluteFilePath());
}

QString VandletResources::architectureFolder(const QString &architecture) {
    // Any other name, including an empty one, maps to "x64".
    return architecture == "arm64" || architecture == "aarch64" ? "arm64" : "x64";
}
