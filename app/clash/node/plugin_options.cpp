/*
 * Builds the option record of each Shadowsocks plug-in from its "plugin-opts" mapping; SSNode
 * chooses which builder runs from the node's "plugin" value. Each key is read on its own, so an
 * absent key leaves only its field empty and the others are still filled.
 */
#include "clash/node/plugin_options.h"

#include "clash/map_ex.h"
#include "clash/node/ws_opts.h"

using MapEx::boolValForKey;
using MapEx::intValForKey;
using MapEx::stringValForKey;

PluginOptionsObfs PluginOptionsObfs::fromMap(const YamlMapping &map) {
    return {stringValForKey(map, "mode"), stringValForKey(map, "host")};
}

PluginOptionsV2ray PluginOptionsV2ray::fromMap(const YamlMapping &map) {
    PluginOptionsV2ray o;
    o.mode = stringValForKey(map, "mode");
    o.tls = boolValForKey(map, "tls");
    o.fingerprint = stringValForKey(map, "fingerprint");
    o.skipCertVerify = boolValForKey(map, "skip-cert-verify");
    o.host = stringValForKey(map, "host");
    o.path = stringValForKey(map, "path");
    o.mux = boolValForKey(map, "mux");
    // Headers are not converted into fields: they are kept as a YAML node held by a shared
    // pointer, and the pointer stays null when the key is absent.
    if (auto headers = requiredMappingOrAbsent(map, "headers"))
        o.headers = std::make_shared<const YAML::Node>(YamlText::detached(*headers));
    return o;
}

PluginOptionsShadowTls PluginOptionsShadowTls::fromMap(const YamlMapping &map) {
    return {stringValForKey(map, "host"), stringValForKey(map, "password"),
            intValForKey(map, "version")};
}

PluginOptionsRestls PluginOptionsRestls::fromMap(const YamlMapping &map) {
    return {stringValForKey(map, "host"), stringValForKey(map, "password"),
            stringValForKey(map, "version-hint"), stringValForKey(map, "restls-script")};
}
