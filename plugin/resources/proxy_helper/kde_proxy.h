#pragma once

#include "desktop_proxy.h"

/// KDE's proxy settings in kioslaverc, through kreadconfig and kwriteconfig (5 or 6).
class KdeProxy : public DesktopProxy {
public:
    KdeProxy(std::string kreadconfig, std::string kwriteconfig)
        : m_kreadconfig(std::move(kreadconfig)), m_kwriteconfig(std::move(kwriteconfig)) {}

    std::string name() const override { return "kde"; }
    std::string title() const override { return "KDE"; }
    bool pointsAt(const std::string &httpPort) override;
    std::optional<std::vector<Setting>> snapshot() override;
    bool turnOn(const std::string &httpPort, const std::string &sockPort) override;
    bool clear() override;
    bool restore(const std::vector<Setting> &saved) override;

private:
    /// The key's value; an empty optional inside when the key is not set; nothing when
    /// kreadconfig failed.
    std::optional<std::optional<std::string>> read(const std::string &key) const;
    std::vector<std::string> base(const std::string &key) const;
    void write(const std::string &key, const std::string &value);
    void remove(const std::string &key);
    void note(int status, const std::string &key);
    bool finish();

    std::string m_kreadconfig;
    std::string m_kwriteconfig;
    bool m_ok = true;
};
