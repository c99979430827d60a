/*
 * Builds ListenerSettings from three sources: a ClashConfig's parsed YAML document, the config's
 * port alone when there is no document, or the core's GET /configs reply. withLanAllowed then
 * masks allow-lan by consent, so the result can be compared through operator== with what the core
 * runs.
 */
#include "engine/listener_settings.h"

#include <yaml-cpp/yaml.h>

namespace {
// Reads one scalar key and falls back when the key is absent, is not a scalar, or fails conversion
// (e.g. "port: abc" read as int gives 0), so a malformed value never throws out of of().
template <typename T> T scalar(const YAML::Node &map, const char *key, T fallback) {
    try {
        const YAML::Node value = map[key];
        if (value && value.IsScalar())
            return value.as<T>();
    } catch (const YAML::Exception &) {
    }
    return fallback;
}
} // namespace

ListenerSettings ListenerSettings::of(const ClashConfig &config) {
    ListenerSettings settings;
    if (!config.yamlMap || !config.yamlMap->IsMap()) {
        // Only the port is known without the document.
        settings.mixedPort = config.port.value_or(0);
        return settings;
    }
    const YAML::Node &map = *config.yamlMap;
    settings.port = scalar(map, "port", 0);
    settings.socksPort = scalar(map, "socks-port", 0);
    settings.mixedPort = scalar(map, "mixed-port", 0);
    settings.allowLan = scalar(map, "allow-lan", false);
    // An absent bind-address reads as "*", the struct's own default, so equal documents compare
    // equal.
    settings.bindAddress = QString::fromStdString(scalar(map, "bind-address", std::string("*")));
    return settings;
}

ListenerSettings ListenerSettings::withLanAllowed(bool allowed) const {
    ListenerSettings settings = *this;
    // Consent can only turn allow-lan off, never on: a document without allow-lan stays false even
    // when allowed is true.
    settings.allowLan = allowLan && allowed;
    return settings;
}

std::optional<int> ListenerSettings::proxyPort(const ClashConfig &config) {
    // Example: a port of 0 or 70000 yields nothing; 7890 is returned as is.
    if (config.port && *config.port >= 1 && *config.port <= 65535)
        return config.port;
    return std::nullopt;
}

std::optional<ListenerSettings> ListenerSettings::fromCoreReply(const QJsonObject &reply) {
    // The presence of mixed-port is taken as the sign of a configs answer; other missing keys then
    // read as 0, false or "*".
    if (!reply.contains(QStringLiteral("mixed-port")))
        return std::nullopt;
    ListenerSettings settings;
    settings.port = reply.value(QStringLiteral("port")).toInt();
    settings.socksPort = reply.value(QStringLiteral("socks-port")).toInt();
    settings.mixedPort = reply.value(QStringLiteral("mixed-port")).toInt();
    settings.allowLan = reply.value(QStringLiteral("allow-lan")).toBool();
    settings.bindAddress =
        reply.value(QStringLiteral("bind-address")).toString(QStringLiteral("*"));
    return settings;
}
