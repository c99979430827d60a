/*
 * Turns a parsed configuration into one JSON object for the command line, and renders a
 * subscription's traffic and expiry as one line of text. configSummary walks each collection of
 * the configuration in its container's order and builds one array per collection. ruleJson serves
 * both the top-level rules and every sub-rule set. optionalInt writes an absent number as JSON
 * null, so the key is always present.
 */
#include "config_summary.h"

#include "shell/localisation/s.h"

#include <QJsonArray>

namespace {
QJsonArray texts(const QStringList &list) { return QJsonArray::fromStringList(list); }

// The same four keys are written for top-level rules and for rules inside sub-rule sets.
QJsonObject ruleJson(const Rule &rule) {
    return {{"type", rule.typeText},
            {"payload", rule.payload},
            {"rule", rule.rule},
            {"noResolve", rule.noResolve}};
}

QJsonValue optionalInt(const std::optional<int> &value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}
} // namespace

QJsonObject configSummary(const ClashConfig &config) {
    QJsonArray groups;
    for (const ProxyGroupPtr &group : config.proxyGroups) {
        QJsonArray providers;
        // Only provider names are listed here; their details appear once in the top-level provider
        // list.
        for (const ProxyProviderPtr &provider : group->providers)
            providers.append(provider->name);
        groups.append(QJsonObject{{"name", group->name()},
                                  {"type", documentText(group->type)},
                                  {"proxies", texts(group->proxies)},
                                  {"use", texts(group->use)},
                                  {"providers", providers}});
    }

    QJsonArray proxies;
    for (const ProxyPtr &proxy : config.proxies) {
        proxies.append(QJsonObject{{"name", proxy->name()},
                                   {"type", proxy->type},
                                   {"server", proxy->server},
                                   {"port", optionalInt(proxy->port)}});
    }

    QJsonArray providers;
    // A provider with any type set is written as "http". Without one the key holds null.
    for (const ProxyProviderPtr &provider : config.proxyProviders.values()) {
        providers.append(QJsonObject{
            {"name", provider->name},
            {"type", provider->type ? QJsonValue(QStringLiteral("http")) : QJsonValue()},
            {"url", provider->url},
            {"path", provider->path}});
    }

    QJsonArray rules;
    for (const Rule &rule : config.rules)
        rules.append(ruleJson(rule));

    QJsonArray subRules;
    for (const SubRule &subRule : config.subRules.values()) {
        QJsonArray setRules;
        for (const Rule &rule : subRule.rules)
            setRules.append(ruleJson(rule));
        subRules.append(QJsonObject{{"name", subRule.name}, {"rules", setRules}});
    }

    QJsonArray extensions;
    for (const SubscriptionExtension &extension : config.subscriptionExtensions) {
        extensions.append(QJsonObject{{"description", extension.description},
                                      {"link", extension.link},
                                      {"id", extension.id}});
    }

    return {{"externalController", config.externalController},
            {"port", optionalInt(config.port)},
            {"matchGroupName", config.matchGroupName},
            {"proxyGroups", groups},
            {"proxies", proxies},
            {"proxyProviders", providers},
            {"rules", rules},
            {"subRules", subRules},
            {"subscriptionExtensions", extensions}};
}

// Usage appears when used or total traffic is known, with unknown used traffic counted as zero.
// The total is appended only when above zero, so with traffic used and a total of 0 only the used
// amount is shown.
QString subscriptionUsageLine(const SubscriptionInfo &info, const QDateTime &now) {
    // The command line has no localisation delegate: the texts are loaded on first use.
    const S &texts = S::hasCurrent() ? S::current() : S::load(QLocale::system());
    QStringList parts;
    if (info.used() || info.total) {
        QString usage = SubscriptionInfo::formatBytes(info.used().value_or(0));
        if (info.total && *info.total > 0)
            usage += QStringLiteral(" / ") + SubscriptionInfo::formatBytes(*info.total);
        parts << usage;
    }
    // The expiry seconds are shown as a local date in yyyy-MM-dd form. Once expiredAt(now) holds,
    // the expired text replaces it.
    if (info.expire) {
        parts << (info.expiredAt(now)
                      ? texts.subscriptionExpired()
                      : texts.subscriptionExpires() + u' ' +
                            QDateTime::fromSecsSinceEpoch(*info.expire)
                                .toString(QStringLiteral("yyyy-MM-dd")));
    }
    // Two spaces separate usage from expiry. With neither known the result is an empty text.
    return parts.join(QStringLiteral("  "));
}
