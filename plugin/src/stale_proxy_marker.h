#pragma once

#include <QString>

/// A small file in the app-support folder that exists while this app has the system proxy on.
/// Finding it at start-up means an earlier run ended without turning the proxy off. Beside it,
/// proxy-helper keeps the copy of the user's own proxy settings that turning off gives back.
class StaleProxyMarker {
public:
    /// The copy of the user's settings, in the marker's folder.
    static constexpr const char *savedSettingsFileName = "system-proxy-user-settings";

    /// The marker in the app-support folder.
    StaleProxyMarker();
    explicit StaleProxyMarker(QString filePath);

    QString filePath() const { return m_filePath; }
    QString savedSettingsPath() const;
    bool exists() const;
    /// Whether a copy of the user's settings waits to be given back. Markers of older versions
    /// come without one.
    bool hasSavedSettings() const;
    /// Records the port the proxy was turned on with; false (and logged) when it cannot.
    bool set(const QString &port) const;
    /// Removes the marker and the copy of the user's settings; false (and logged) when one stays.
    bool clear() const;

private:
    QString m_filePath;
};
