#pragma once

#include <QString>

#include <memory>
#include <optional>

class YamlMapping;
namespace YAML {
class Node;
}

/// WebSocket transport options of a vmess or vless node ("ws-opts").
class WsOpts {
public:
    /// Throws ConfigReadError when "headers" is present but not a mapping.
    static WsOpts fromMap(const YamlMapping &map);

    std::optional<QString> path;
    /// "headers" as written; only its presence and shape are checked.
    std::shared_ptr<const YAML::Node> headers;
    std::optional<int> maxEarlyData;
    std::optional<QString> earlyDataHeaderName;
};
