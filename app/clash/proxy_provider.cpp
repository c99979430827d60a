/*
 * Parses "proxy-providers" entries. The type text is mapped to the enumeration and url and path
 * are trimmed. An inline provider's "payload" nodes are built at once through Proxy::fromClashMap.
 */
#include "clash/proxy_provider.h"

#include "clash/map_ex.h"

std::optional<ProxyProviderType> ProxyProviderTypeExOnString::toProxyProviderType(
    const QString &text) {
    // Only "http" maps to a value; "file" and "inline" both give none, so an inline provider is
    // recognised by its raw text below.
    if (text == u"http")
        return ProxyProviderType::http;
    return std::nullopt;
}

// The parameter is unnamed because the enumeration has a single value.
QString textForm(ProxyProviderType) { return QStringLiteral("ProxyProviderType.http"); }

std::shared_ptr<ProxyProvider> ProxyProvider::fromMap(const YamlMapping &map) {
    auto provider = std::make_shared<ProxyProvider>();
    provider->name = MapEx::stringValForKey(map, "name").value_or(QString());
    provider->url = MapEx::trimmedString(map, "url");
    provider->path = MapEx::trimmedString(map, "path");
    const QString type = MapEx::trimmedString(map, "type");
    provider->type = ProxyProviderTypeExOnString::toProxyProviderType(type);
    // An inline provider carries its nodes in the document; they are its list from the start.
    if (const YAML::Node payload = map.get("payload");
        type == u"inline" && payload.IsDefined() && payload.IsSequence()) {
        for (const YAML::Node &entry : payload) {
            // Payload entries that are not mappings are skipped. For the others, the trimmed type
            // picks the node class.
            if (!entry.IsMap())
                continue;
            const YamlMapping node(entry);
            provider->proxies.append(
                Proxy::fromClashMap(MapEx::trimmedString(node, "type"), node));
        }
    }
    return provider;
}
