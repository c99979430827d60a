/*
 * Builds node records from a proxy's YAML mapping. The base constructor reads the fields that
 * every kind has, and fromClashMap picks a subclass from the type text. Each subclass constructor
 * here calls the base one first.
 */
#include "clash/node/proxy.h"

#include "clash/emoji/emoji_util.h"
#include "clash/map_ex.h"
#include "clash/node/http_node.h"
#include "clash/node/socks_node.h"
#include "clash/node/ss_node.h"
#include "clash/node/ssr_node.h"
#include "clash/node/trojan_node.h"
#include "clash/node/vless_node.h"
#include "clash/node/vmess_node.h"

// An absent name, server or type becomes an empty text. The port stays optional, so a missing port
// can be told apart from zero.
Proxy::Proxy(const YamlMapping &map)
    : _name(MapEx::stringValForKey(map, "name").value_or(QString())),
      server(MapEx::stringValForKey(map, "server").value_or(QString())),
      port(MapEx::intValForKey(map, "port")),
      type(MapEx::stringValForKey(map, "type").value_or(QString())) {}

// Decoded on every call, while _name keeps the text as written.
QString Proxy::name() const { return EmojiUtil::decodeEmoji(_name); }

// Comparisons are exact and case-sensitive, so "Trojan" or "socks" falls through to the base
// Proxy. A node of an unrecognised kind is still kept, with its common fields only.
std::shared_ptr<Proxy> Proxy::fromClashMap(const QString &type, const YamlMapping &map) {
    if (type == u"trojan")
        return std::make_shared<TrojanNode>(map);
    if (type == u"ss")
        return std::make_shared<SSNode>(map);
    if (type == u"ssr")
        return std::make_shared<SSRNode>(map);
    if (type == u"http")
        return std::make_shared<HttpNode>(map);
    if (type == u"vmess")
        return std::make_shared<VmessNode>(map);
    if (type == u"socks5")
        return std::make_shared<SocksNode>(map);
    if (type == u"vless")
        return std::make_shared<VlessNode>(map);
    return std::make_shared<Proxy>(map);
}
