/*
 * Builds the controller's JSON view of one proxy or group: name, type, UDP support, liveness and
 * delay history, plus the reason an undialable node is unsupported and, for groups, the member
 * names and the current selection.
 */
#include "api/proxy_json.h"

#include "group/group.h"
#include "outbound/unsupported_proxy.h"
#include "tunnel/connection_tracker.h"

namespace core {

json::Value proxy_to_json(const Proxy &proxy) {
    json::Array history;
    for (const auto &h : proxy.history())
        history.push_back(json::Object{{"time", rfc3339(h.time)}, {"delay", h.delay}});
    json::Object o{{"name", proxy.name()},
                   {"type", std::string(proxy.type())},
                   {"udp", proxy.supports_udp()},
                   {"alive", proxy.alive()},
                   {"history", std::move(history)}};
    // Only nodes that cannot be dialled carry these, so dashboards and the app can say why.
    if (const auto *unsupported = dynamic_cast<const UnsupportedProxy *>(&proxy)) {
        o.emplace_back("unsupported", true);
        o.emplace_back("unsupported-reason", unsupported->reason());
    }
    if (proxy.is_group()) {
        // The cast relies on is_group() being true only for objects that are Groups.
        const auto &g = static_cast<const Group &>(proxy);
        json::Array all;
        for (const auto &n : g.member_names())
            all.emplace_back(n);
        o.emplace_back("all", std::move(all));
        // now() is not const on Group, hence the const_cast; it is called for every group even
        // though LoadBalance and Relay never show it.
        std::string now = const_cast<Group &>(g).now();
        if (proxy.type() != "LoadBalance" && proxy.type() != "Relay")
            o.emplace_back("now", now);
    }
    return o;
}

} // namespace core
