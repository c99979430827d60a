/*
 * Reads the "smux" mapping of a Shadowsocks node into a Smux record, one optional field per key.
 */
#include "clash/node/smux.h"

#include "clash/map_ex.h"

Smux Smux::fromMap(const YamlMapping &map) {
    Smux smux;
    smux.enabled = MapEx::boolValForKey(map, "enabled");
    // A protocol text outside the enumeration leaves protocol empty, the same as an absent key.
    if (auto text = MapEx::stringValForKey(map, "protocol"))
        smux.protocol = SmuxProtocolExOnString::toSmuxProtocol(*text);
    smux.maxConnections = MapEx::intValForKey(map, "max-connections");
    smux.minStreams = MapEx::intValForKey(map, "min-streams");
    smux.maxStreams = MapEx::intValForKey(map, "max-streams");
    smux.padding = MapEx::boolValForKey(map, "padding");
    smux.statistic = MapEx::boolValForKey(map, "statistic");
    smux.onlyTcp = MapEx::boolValForKey(map, "only-tcp");
    return smux;
}
