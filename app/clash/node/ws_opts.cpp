#include "clash/node/ws_opts.h"

#include "clash/config_read_error.h"
#include "clash/map_ex.h"

#include <string>

std::optional<YAML::Node> requiredMappingOrAbsent(const YamlMapping &map, std::string_view key) {
    const YAML::Node value = map.get(key);
    if (YamlText::isAbsent(value))
        return std::nullopt;
    if (!value.IsMap()) {
        throw ConfigReadError("\"" + std::string(key) + "\" must be a mapping (line " +
                              std::to_string(YamlText::line(value)) + ")");
    }
    return value;
}

WsOpts WsOpts::fromMap(const YamlMapping &map) {
    WsOpts opts;
    opts.path = MapEx::stringValForKey(map, "path");
    opts.headers = requiredMappingOrAbsent(map, "headers");
    opts.maxEarlyData = MapEx::intValForKey(map, "max-early-data");
    opts.earlyDataHeaderName = MapEx::stringValForKey(map, "early-data-header-name");
    return opts;
}
