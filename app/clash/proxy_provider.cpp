#include "clash/proxy_provider.h"

#include "clash/map_ex.h"

std::optional<ProxyProviderType> ProxyProviderTypeExOnString::toProxyProviderType(
    const QString &text) {
    if (text == u"http")
        return ProxyProviderType::http;
    return std::nullopt;
}

QString textForm(ProxyProviderType) { return QStringLiteral("ProxyProviderType.http"); }

std::shared_ptr<ProxyProvider> ProxyProvider::fromMap(const YamlMapping &map) {
    auto provider = std::make_shared<ProxyProvider>();
    provider->name = MapEx::stringValForKey(map, "name").value_or(QString());
    provider->url = MapEx::trimmedString(map, "url");
    provider->path = MapEx::trimmedString(map, "path");
    provider->type =
        ProxyProviderTypeExOnString::toProxyProviderType(MapEx::trimmedString(map, "type"));
    return provider;
}
