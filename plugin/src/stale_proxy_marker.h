#pragma once

#include <QString>

/// A small file in the app-support folder that exists while this app has the system proxy on.
/// Finding it at start-up means an earlier run ended without turning the proxy off.
class StaleProxyMarker {
public:
    /// The marker in the app-support folder.
    StaleProxyMarker();
    explicit StaleProxyMarker(QString filePath);

    QString filePath() const { return m_filePath; }
    bool exists() const;
    /// Records the port the proxy was turned on with; false (and logged) when it cannot.
    bool set(const QString &port) const;
    /// Removes the marker; false (and logged) when it stays.
    bool clear() const;

private:
    QString m_filePath;
};
