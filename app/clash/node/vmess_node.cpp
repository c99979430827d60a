/*
 * Reads a VMess node's flat fields after the base ones, then reads its "ws-opts" into a WsOpts
 * record when that value is a mapping. The "alterId" key is read with exactly this capitalisation.
 */
#include "clash/node/vmess_node.h"

#include "clash/map_ex.h"

using namespace MapEx;

VmessNode::VmessNode(const YamlMapping &map)
    : Proxy(map), uuid(stringValForKey(map, "uuid")), alterId(intValForKey(map, "alterId")),
      cipher(stringValForKey(map, "cipher")), udp(boolValForKey(map, "udp")),
      tls(boolValForKey(map, "tls")), fingerprint(stringValForKey(map, "fingerprint")),
      clientFingerprint(stringValForKey(map, "client-fingerprint")),
      skipCertVerify(boolValForKey(map, "skip-cert-verify")),
      network(stringValForKey(map, "network")), servername(stringValForKey(map, "servername")) {
    // Options of another shape are ignored here; only mappings are read.
    if (const YAML::Node ws = map.get("ws-opts"); ws.IsDefined() && ws.IsMap())
        wsOpts = WsOpts::fromMap(YamlMapping(ws));
}
