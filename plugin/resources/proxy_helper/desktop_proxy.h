#pragma once

#include "saved_settings.h"

#include <optional>
#include <string>
#include <vector>

/// One desktop's proxy settings, as proxy-helper reads and changes them.
class DesktopProxy {
public:
    virtual ~DesktopProxy() = default;

    /// The desktop's name in saved copies ("gnome", "kde").
    virtual std::string name() const = 0;
    /// For messages ("GNOME", "KDE").
    virtual std::string title() const = 0;

    /// Whether the settings have our proxy on, at 127.0.0.1:httpPort.
    virtual bool pointsAt(const std::string &httpPort) = 0;
    /// The settings as they are; nothing when one could not be read.
    virtual std::optional<std::vector<Setting>> snapshot() = 0;
    /// Points the desktop at 127.0.0.1 with these ports.
    virtual bool turnOn(const std::string &httpPort, const std::string &sockPort) = 0;
    /// No proxy, and our values removed: for when there is nothing to give back.
    virtual bool clear() = 0;
    /// Puts back what snapshot() returned; settings it does not know are skipped.
    virtual bool restore(const std::vector<Setting> &saved) = 0;
};

/// The saved value of scope/key, when the copy has one.
inline const Setting *findSetting(const std::vector<Setting> &settings, const std::string &scope,
                                  const std::string &key) {
    for (const Setting &setting : settings) {
        if (setting.scope == scope && setting.key == key) {
            return &setting;
        }
    }
    return nullptr;
}
