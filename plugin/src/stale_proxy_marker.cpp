#include "plugin/src/stale_proxy_marker.h"

#include "platform/paths.h"
#include "plugin/protocol/vandlet_protocol.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

StaleProxyMarker::StaleProxyMarker()
    : StaleProxyMarker(Paths::applicationSupportDirectory() + u'/' +
                       VandletProtocol::staleProxyMarkerFileName) {}

StaleProxyMarker::StaleProxyMarker(QString filePath) : m_filePath(std::move(filePath)) {}

QString StaleProxyMarker::savedSettingsPath() const {
    return QFileInfo(m_filePath).absolutePath() + u'/' + savedSettingsFileName;
}

bool StaleProxyMarker::exists() const {
    return QFileInfo::exists(m_filePath);
}

bool StaleProxyMarker::hasSavedSettings() const {
    return QFileInfo::exists(savedSettingsPath());
}

bool StaleProxyMarker::set(const QString &port) const {
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(port.toUtf8() + '\n') < 0 ||
        !file.commit()) {
        qWarning().noquote() << "cannot write the system proxy marker" << m_filePath << ":"
                             << file.errorString();
        return false;
    }
    return true;
}

bool StaleProxyMarker::clear() const {
    bool cleared = true;
    // The marker first: one left behind without its copy would make the next start clear the
    // settings just given back, while a copy left alone is only replaced at the next turn-on.
    for (const QString &path : {m_filePath, savedSettingsPath()}) {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            qWarning().noquote() << "cannot remove" << path << ":" << file.errorString();
            cleared = false;
        }
    }
    return cleared;
}
