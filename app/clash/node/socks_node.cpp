/*
 * Reads a socks5 node's own fields from its mapping, after the base Proxy fields.
 */
#include "clash/node/socks_node.h"

#include "clash/map_ex.h"

using namespace MapEx;

SocksNode::SocksNode(const YamlMapping &map)
    : Proxy(map), username(stringValForKey(map, "username")),
      password(stringValForKey(map, "password")), tls(boolValForKey(map, "tls")),
      fingerprint(stringValForKey(map, "fingerprint")),
      skipCertVerify(boolValForKey(map, "skip-cert-verify")), udp(boolValForKey(map, "udp")) {
    // An unrecognised "ip-version" text leaves ipVersion empty rather than failing.
    if (auto text = stringValForKey(map, "ip-version"))
        ipVersion = IPVersionExOnString::toIPVersion(*text);
}
