#pragma once

#include "clash/clash_config.h"

#include <QJsonObject>
#include <QString>

#include <optional>

/// The inbound listeners a configuration asks the core for: its ports and where they listen.
/// A reload opens other listeners only when these differ from what the core runs.
struct ListenerSettings {
    int port = 0;
    int socksPort = 0;
    int mixedPort = 0;
    bool allowLan = false;
    QString bindAddress = QStringLiteral("*");

    /// What `config`'s document asks for, with the core's defaults for what it leaves out.
    static ListenerSettings of(const ClashConfig &config);
    /// The port the system proxy is pointed at ("mixed-port", else "port"); absent unless it is
    /// one of 1 to 65535.
    static std::optional<int> proxyPort(const ClashConfig &config);
    /// These settings as the core opens them: on the local network only with the user's
    /// consent (LanAccess), else on loopback whatever the document says.
    ListenerSettings withLanAllowed(bool allowed) const;
    /// What the core runs, from its GET /configs answer; absent when the answer is not one.
    static std::optional<ListenerSettings> fromCoreReply(const QJsonObject &reply);

    bool operator==(const ListenerSettings &) const = default;
};
