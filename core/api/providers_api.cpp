/*
 * Routes the controller's /providers requests by path segment and method, turning the runtime's
 * proxy and rule providers into JSON or refreshing them. The handler takes one runtime snapshot at
 * the start and uses it for the whole request, so every listing and update in that request sees
 * the same providers. Proxies listed in the document itself appear as a synthetic "default" proxy
 * provider, reachable by name only when no real provider is called that. Refresh failures are
 * logged as warnings and answered with 503 carrying the exception text; successes answer with no
 * content.
 */
#include "api/providers_api.h"

#include "api/api_replies.h"
#include "api/proxy_json.h"
#include "api/service_control.h"
#include "common/json.h"
#include "runtime/runtime.h"
#include "tunnel/connection_tracker.h"

namespace core {

namespace {
json::Value proxy_provider_json(const ProxyProvider &p) {
    json::Array proxies;
    for (const auto &proxy : p.proxies())
        proxies.push_back(proxy_to_json(*proxy));
    json::Object o{{"name", p.name()},
                   {"type", "Proxy"},
                   {"vehicleType", p.source().vehicle_type()},
                   {"proxies", std::move(proxies)},
                   {"updatedAt", rfc3339(p.source().updated_at())}};
    // testUrl is only present when the provider's health check is enabled.
    if (p.config().health_check.enable)
        o.emplace_back("testUrl", p.config().health_check.url);
    return o;
}

/// Proxies listed in the document itself, shown as the "default" provider as Clash cores do.
json::Value default_provider_json(const Runtime &rt) {
    json::Array proxies;
    // Skips groups and any proxy whose name the runtime resolves to a different object, so of
    // several proxies sharing one name only the one find() returns is listed.
    for (const auto &p : rt.all())
        if (!p->is_group() && rt.find(p->name()) == p) {
            // A proxy counts as the document's own only when no proxy provider holds that same
            // object; the test compares pointers, not names, and scans every provider for each
            // proxy.
            bool from_provider = false;
            for (const auto &provider : rt.proxy_providers())
                for (const auto &q : provider->proxies())
                    from_provider = from_provider || q == p;
            if (!from_provider)
                proxies.push_back(proxy_to_json(*p));
        }
    return json::Object{{"name", "default"},
                        {"type", "Proxy"},
                        {"vehicleType", "Compatible"},
                        {"proxies", std::move(proxies)}};
}

// Classical leaves the switch and reaches the shared return, as does any value the two named cases
// do not match.
std::string behavior_name(RuleProvider::Behavior b) {
    switch (b) {
    case RuleProvider::Behavior::Domain:
        return "Domain";
    case RuleProvider::Behavior::IpCidr:
        return "IPCIDR";
    case RuleProvider::Behavior::Classical:
        break;
    }
    return "Classical";
}

json::Value rule_provider_json(const RuleProvider &p) {
    std::string format = p.config().format;
    // The two known formats get display names, e.g. "yaml" becomes "YamlRule"; any other format
    // string is shown unchanged.
    std::string shown = format == "yaml" ? "YamlRule" : format == "text" ? "TextRule" : format;
    return json::Object{{"name", p.name()},
                        {"type", "Rule"},
                        {"vehicleType", p.source().vehicle_type()},
                        {"behavior", behavior_name(p.behavior())},
                        {"format", shown},
                        {"ruleCount", p.size()},
                        {"updatedAt", rfc3339(p.source().updated_at())}};
}
} // namespace

awaitable<HttpResult> ProvidersApi::handle(ServiceControl &core, const std::string &method,
                                           const std::vector<std::string> &seg) {
    // Holding the shared pointer keeps this runtime alive across the awaits below even if the
    // service swaps in another one meanwhile.
    auto rt = core.runtime();
    // seg[0] is "providers", so fewer than two segments names no kind of provider.
    if (seg.size() < 2)
        co_return message(404, "Resource not found");
    if (seg[1] == "proxies") {
        if (seg.size() == 2 && method == "GET") {
            // The default entry comes first, then the named providers in the runtime's order.
            json::Object all{{"default", default_provider_json(*rt)}};
            for (const auto &p : rt->proxy_providers())
                all.emplace_back(p->name(), proxy_provider_json(*p));
            co_return json_result(200,
                                  json::Value(json::Object{{"providers", std::move(all)}}).dump());
        }
        if (seg.size() < 3)
            co_return message(404, "Resource not found");
        auto provider = rt->proxy_provider(seg[2]);
        // The synthetic default provider only answers GET of itself; PUT or healthcheck on it
        // falls through to 404.
        if (!provider && seg[2] == "default" && seg.size() == 3 && method == "GET")
            co_return json_result(200, default_provider_json(*rt).dump());
        if (!provider)
            co_return message(404, "Resource not found");
        if (seg.size() == 3 && method == "GET")
            co_return json_result(200, proxy_provider_json(*provider).dump());
        if (seg.size() == 3 && method == "PUT") {
            std::string error;
            // Any std::exception from the refresh becomes a logged warning and a 503 whose body is
            // its message.
            try {
                co_await rt->update_provider(provider);
            } catch (const std::exception &e) {
                error = e.what();
            }
            if (!error.empty()) {
                core.log().warn("proxy provider '" + provider->name() +
                                "' update failed: " + error);
                co_return message(503, error);
            }
            core.log().info("proxy provider '" + provider->name() + "' updated");
            co_return no_content();
        }
        if (seg.size() == 4 && seg[3] == "healthcheck" && method == "GET") {
            // The health check runs to completion before replying, with a dial context from the
            // same runtime snapshot; its outcome is not reported, the reply is always 204.
            auto ctx = rt->dial_context();
            co_await provider->health_check(ctx, core.log());
            co_return no_content();
        }
        co_return message(404, "Resource not found");
    }
    if (seg[1] == "rules") {
        if (seg.size() == 2 && method == "GET") {
            json::Object all;
            for (const auto &p : rt->rule_providers())
                all.emplace_back(p->name(), rule_provider_json(*p));
            co_return json_result(200,
                                  json::Value(json::Object{{"providers", std::move(all)}}).dump());
        }
        // Rule providers have no sub-resources, so anything but exactly three segments is 404.
        if (seg.size() != 3)
            co_return message(404, "Resource not found");
        auto provider = rt->rule_provider(seg[2]);
        if (!provider)
            co_return message(404, "Resource not found");
        if (method == "GET")
            co_return json_result(200, rule_provider_json(*provider).dump());
        if (method == "PUT") {
            // A provider whose configured format this core cannot parse is refused with 503 before
            // any update is tried.
            if (!RuleProvider::readable_format(provider->config().format))
                co_return message(503, "format '" + provider->config().format +
                                           "' cannot be read by this core");
            std::string error;
            try {
                auto ctx = rt->dial_context();
                co_await provider->update(ctx);
            } catch (const std::exception &e) {
                error = e.what();
            }
            if (!error.empty()) {
                core.log().warn("rule provider '" + provider->name() + "' update failed: " + error);
                co_return message(503, error);
            }
            // Unlike a proxy provider refresh, a successful rule provider refresh writes no info
            // line.
            co_return no_content();
        }
    }
    // Reached by unknown provider kinds and by rule-provider methods other than GET and PUT.
    co_return message(404, "Resource not found");
}

} // namespace core
