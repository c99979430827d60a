#pragma once

#include "clash/yaml_mapping.h"

#include <QString>

#include <optional>

/// WebSocket transport options of a vmess or vless node ("ws-opts").
class WsOpts {
public:
    /// Throws ConfigReadError when "headers" is present but not a mapping.
    static WsOpts fromMap(const YamlMapping &map);

    std::optional<QString> path;
    /// "headers" as written; only its presence and shape are checked.
    std::optional<YAML::Node> headers;
    std::optional<int> maxEarlyData;
    std::optional<QString> earlyDataHeaderName;
};

/// Reads an optional value that must be a mapping when present: absent or null
/// gives nothing, a mapping gives it, anything else is a shape error naming `key`.
std::optional<YAML::Node> requiredMappingOrAbsent(const YamlMapping &map, std::string_view key);
