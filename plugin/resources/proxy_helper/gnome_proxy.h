/*
 * GnomeProxy implements DesktopProxy for GNOME through the gsettings program, whose path it is
 * given. Its private get, set and reset each run gsettings for one key; set and reset record
 * failures in m_ok, and each public operation ends with finish.
 */
#pragma once

#include "desktop_proxy.h"

/// GNOME, and everything else that reads org.gnome.system.proxy, through gsettings.
class GnomeProxy : public DesktopProxy {
public:
    explicit GnomeProxy(std::string gsettings) : m_gsettings(std::move(gsettings)) {}

    /// Whether gsettings knows the proxy schemas.
    bool available() const;

    std::string name() const override { return "gnome"; }
    std::string title() const override { return "GNOME"; }
    bool pointsAt(const std::string &httpPort) override;
    std::optional<std::vector<Setting>> snapshot() override;
    bool turnOn(const std::string &httpPort, const std::string &sockPort) override;
    bool clear() override;
    bool restore(const std::vector<Setting> &saved) override;

private:
    std::optional<std::string> get(const std::string &schema, const std::string &key) const;
    void set(const std::string &schema, const std::string &key, const std::string &value);
    void reset(const std::string &schema, const std::string &key);
    void note(int status, const std::string &what);
    // Returns m_ok and resets it to true; called last by turnOn, clear and restore.
    bool finish();

    std::string m_gsettings;
    // Cleared by note on any failed write; stays false until finish reads it.
    bool m_ok = true;
};
