/*
 * Reads a ShadowsocksR node's texts and udp flag after the base Proxy fields. obfs and protocol
 * stay plain texts and are not checked against any list.
 */
#include "clash/node/ssr_node.h"

#include "clash/map_ex.h"

using namespace MapEx;

SSRNode::SSRNode(const YamlMapping &map)
    : Proxy(map), cipher(stringValForKey(map, "cipher")),
      password(stringValForKey(map, "password")), obfs(stringValForKey(map, "obfs")),
      protocol(stringValForKey(map, "protocol")), obfsParam(stringValForKey(map, "obfs-param")),
      protocolParam(stringValForKey(map, "protocol-param")), udp(boolValForKey(map, "udp")) {}
