/*
 * Reads a "ws-opts" mapping into a WsOpts record. The headers are kept as a YAML node in a shared
 * pointer, which is null when absent; the other keys become optional values.
 */
#include "clash/node/ws_opts.h"

#include "clash/map_ex.h"
#include "clash/yaml_mapping.h"

WsOpts WsOpts::fromMap(const YamlMapping &map) {
    WsOpts opts;
    opts.path = MapEx::stringValForKey(map, "path");
    if (auto headers = requiredMappingOrAbsent(map, "headers"))
        opts.headers = std::make_shared<const YAML::Node>(YamlText::detached(*headers));
    opts.maxEarlyData = MapEx::intValForKey(map, "max-early-data");
    opts.earlyDataHeaderName = MapEx::stringValForKey(map, "early-data-header-name");
    return opts;
}
