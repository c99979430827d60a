/*
 * Reads a Trojan node after the base fields. Only password becomes an empty text when absent, and
 * alpn is read as a list of texts.
 */
#include "clash/node/trojan_node.h"

#include "clash/map_ex.h"

using namespace MapEx;

TrojanNode::TrojanNode(const YamlMapping &map)
    : Proxy(map), password(stringValForKey(map, "password").value_or(QString())),
      clientFingerprint(stringValForKey(map, "client-fingerprint")),
      fingerprint(stringValForKey(map, "fingerprint")), udp(boolValForKey(map, "udp")),
      sni(stringValForKey(map, "sni")), alpn(stringListValForKey(map, "alpn")),
      skipCertVerify(boolValForKey(map, "skip-cert-verify")) {}
