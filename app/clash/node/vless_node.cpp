/*
 * Reads a VLESS node: the flat fields in the initialiser list, then the reality, WebSocket and
 * gRPC blocks. Each block is read only when its value is a mapping.
 */
#include "clash/node/vless_node.h"

#include "clash/map_ex.h"

using namespace MapEx;

namespace {
// Gives a mapping only for a defined mapping value. A scalar, a list or an absent key all give no
// value, without any error.
std::optional<YamlMapping> mappingAt(const YamlMapping &map, std::string_view key) {
    const YAML::Node value = map.get(key);
    if (value.IsDefined() && value.IsMap())
        return YamlMapping(value);
    return std::nullopt;
}
} // namespace

VlessNode::VlessNode(const YamlMapping &map)
    : Proxy(map), uuid(stringValForKey(map, "uuid")), network(stringValForKey(map, "network")),
      tls(boolValForKey(map, "tls")), udp(boolValForKey(map, "udp")),
      skipCertVerify(boolValForKey(map, "skip-cert-verify")),
      clientFingerprint(stringValForKey(map, "client-fingerprint")),
      xudp(boolValForKey(map, "xudp")), fingerprint(stringValForKey(map, "fingerprint")),
      flow(stringValForKey(map, "flow")), servername(stringValForKey(map, "servername")) {
    // publicKey and shortId are filled only from "reality-opts"; without that mapping both stay
    // empty.
    if (auto reality = mappingAt(map, "reality-opts")) {
        publicKey = stringValForKey(*reality, "public-key");
        shortId = stringValForKey(*reality, "short-id");
    }
    if (auto ws = mappingAt(map, "ws-opts"))
        wsOpts = WsOpts::fromMap(*ws);
    if (auto grpc = mappingAt(map, "grpc-opts"))
        grpcServiceName = stringValForKey(*grpc, "grpc-service-name");
}
