#pragma once

#include "clash/clash_config.h"

#include <QCoroTask>
#include <QString>

#include <optional>

/// The per-configuration compatibility flag (kept in the record's extension text) and the
/// load the screens use, which sends "User-Agent: Clash" when the flag is on.
class ClashConfigEx {
public:
    /// On when the extension's "clashCompatible" reads as the integer 1 (number or text).
    static bool clashCompatible(const ClashConfig &config);
    /// Writes the flag as 1 or 0, keeping the extension's other keys.
    static void setClashCompatible(ClashConfig &config, bool value);
    /// The user's automatic-update interval in hours from the extension's "autoUpdateHours":
    /// 0 is off; nothing (absent, unreadable or negative) follows the server's interval.
    static std::optional<int> autoUpdateHours(const ClashConfig &config);
    /// Writes the interval, or removes it (follow the server) for nothing; keeps other keys.
    static void setAutoUpdateHours(ClashConfig &config, std::optional<int> hours);
    /// loadConfig with the header the flag asks for; its result unchanged.
    static QCoro::Task<std::optional<QString>> loadConfigEx(ClashConfigPtr config,
                                                            bool ref = false);
    /// fetchConfig with the header the flag asks for: the source read now, the copy replaced
    /// only by a text that passes. No text means success.
    static QCoro::Task<std::optional<QString>> fetchConfigEx(ClashConfigPtr config);

private:
    /// The request options the flag asks for: "User-Agent: Clash", or none.
    static std::optional<LoadOptions> loadOptions(const ClashConfig &config);
};
