/*
 * Reads an HTTP node's own settings from its mapping after the Proxy base has read the common
 * fields.
 */
#include "clash/node/http_node.h"

#include "clash/map_ex.h"

using namespace MapEx;

HttpNode::HttpNode(const YamlMapping &map)
    : Proxy(map), username(stringValForKey(map, "username")),
      password(stringValForKey(map, "password")), tls(boolValForKey(map, "tls")),
      skipCertVerify(boolValForKey(map, "skip-cert-verify")), sni(stringValForKey(map, "sni")),
      fingerprint(stringValForKey(map, "fingerprint")) {
    // ip-version stays unset when the key is missing or its text is not a known value.
    if (auto text = stringValForKey(map, "ip-version"))
        ipVersion = IPVersionExOnString::toIPVersion(*text);
}
