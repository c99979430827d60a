/*
 * Reads a Shadowsocks node in three steps: plain fields first, then the optional smux block, then
 * the plug-in and its options. The kind of options record follows the plug-in value.
 */
#include "clash/node/ss_node.h"

#include "clash/map_ex.h"
#include "clash/node/ws_opts.h"

using namespace MapEx;

SSNode::SSNode(const YamlMapping &map) : Proxy(map) {
    cipher = stringValForKey(map, "cipher");
    password = stringValForKey(map, "password");
    udp = boolValForKey(map, "udp");
    udpOverTcp = boolValForKey(map, "udp-over-tcp");
    udpOverTcpVersion = intValForKey(map, "udp-over-tcp-version");
    if (auto text = stringValForKey(map, "ip-version"))
        ipVersion = IPVersionExOnString::toIPVersion(*text);
    // An empty smux mapping counts as absent, so smux stays empty.
    if (auto node = requiredMappingOrAbsent(map, "smux"); node && node->size() > 0)
        smux = Smux::fromMap(YamlMapping(*node));

    if (auto text = stringValForKey(map, "plugin"))
        plugin = SSPluginTypeExOnString::toSSPluginType(*text);
    const auto opts = requiredMappingOrAbsent(map, "plugin-opts");
    // Options are read only when the plug-in text is recognised and the options mapping has
    // entries. With an unrecognised plug-in text, the options are dropped too.
    if (!plugin || !opts || opts->size() == 0)
        return;
    const YamlMapping optsMap(*opts);
    // Each enumerator has its own case. A new plug-in kind needs a case here as well, or its
    // options stay empty.
    switch (*plugin) {
    case SSPluginType::obfs:
        pluginOptions = PluginOptionsObfs::fromMap(optsMap);
        break;
    case SSPluginType::v2rayPlugin:
        pluginOptions = PluginOptionsV2ray::fromMap(optsMap);
        break;
    case SSPluginType::shadowTls:
        pluginOptions = PluginOptionsShadowTls::fromMap(optsMap);
        break;
    case SSPluginType::restls:
        pluginOptions = PluginOptionsRestls::fromMap(optsMap);
        break;
    }
}
