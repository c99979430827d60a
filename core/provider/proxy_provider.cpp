#include "provider/proxy_provider.h"

#include <algorithm>
#include <stdexcept>

#include "common/task_join.h"
#include "config/config_error.h"
#include "health/delay_probe.h"
#include "outbound/proxy_factory.h"

namespace core {

namespace {
/// `override`'s proxy-name: a list of {pattern, target}, applied in order.
std::vector<std::pair<Regex, std::string>> compile_renames(const YAML::Node &override_keys) {
    std::vector<std::pair<Regex, std::string>> out;
    YAML::Node list =
        override_keys && override_keys.IsMap() ? override_keys["proxy-name"] : YAML::Node();
    if (!list || !list.IsSequence())
        return out;
    for (const auto &rule : list) {
        if (!rule.IsMap() || !rule["pattern"] || !rule["pattern"].IsScalar())
            continue;
        std::string pattern = rule["pattern"].Scalar();
        std::string target =
            rule["target"] && rule["target"].IsScalar() ? rule["target"].Scalar() : std::string();
        try {
            out.emplace_back(Regex(pattern), target);
        } catch (const std::invalid_argument &e) {
            throw std::invalid_argument("override proxy-name pattern '" + pattern +
                                        "' is not a valid regular expression (" + e.what() + ")");
        }
    }
    return out;
}

/// Keys of `override` that are set on each proxy as they are.
constexpr const char *kOverriddenKeys[] = {"tfo",
                                           "mptcp",
                                           "udp",
                                           "udp-over-tcp",
                                           "up",
                                           "down",
                                           "skip-cert-verify",
                                           "dialer-proxy",
                                           "interface-name",
                                           "routing-mark",
                                           "ip-version"};
} // namespace

ProxyProvider::ProxyProvider(ProxyProviderConfig config, std::unique_ptr<ProviderSource> source)
    : config_(std::move(config)), source_(std::move(source)),
      filter_(config_.filter, config_.exclude_filter, config_.exclude_type),
      renames_(compile_renames(config_.override_keys)) {}

std::string ProxyProvider::apply_override(YAML::Node &node, const std::string &name) const {
    const YAML::Node &o = config_.override_keys;
    if (!o || !o.IsMap())
        return name;
    node = YAML::Clone(node); // the document's own node stays as it was read
    for (const char *key : kOverriddenKeys)
        if (auto v = o[key]; v && !v.IsNull())
            node[key] = YAML::Clone(v);
    auto text = [&](const char *key) {
        auto v = o[key];
        return v && v.IsScalar() ? v.Scalar() : std::string();
    };
    std::string renamed = text("additional-prefix") + name + text("additional-suffix");
    for (const auto &[pattern, target] : renames_)
        renamed = pattern.replace_all(renamed, target);
    node["name"] = renamed;
    return renamed;
}

std::vector<ProxyPtr> ProxyProvider::proxies() const {
    std::lock_guard lock(mutex_);
    return proxies_;
}

void ProxyProvider::load(const std::string &text, bool keep_when_empty) {
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception &e) {
        throw std::runtime_error("not a YAML document (line " + std::to_string(e.mark.line + 1) +
                                 ": " + e.msg + ")");
    }
    YAML::Node list = root.IsMap() ? root["proxies"] : YAML::Node();
    if (!list || !list.IsSequence())
        throw std::runtime_error("the document has no 'proxies' list");

    std::vector<ProxyPtr> fresh;
    std::vector<std::string> definitions;
    std::vector<std::string> seen;
    std::lock_guard lock(mutex_);
    for (const auto &e : list) {
        if (!e.IsMap())
            continue;
        ProxyConfig pc;
        try {
            pc.name = e["name"] && e["name"].IsScalar() ? e["name"].Scalar() : "";
            pc.type = e["type"] && e["type"].IsScalar() ? e["type"].Scalar() : "";
        } catch (const YAML::Exception &) {
            continue;
        }
        if (pc.name.empty() || pc.type.empty() ||
            !filter_.keeps(pc.name, controller_type_name(pc.type)))
            continue;
        // The fields live only while this entry is built: what stays is the text.
        YAML::Node fields = static_cast<const YAML::Node &>(e);
        pc.name = apply_override(fields, pc.name); // filters look at the names as served
        if (pc.name.empty() || std::find(seen.begin(), seen.end(), pc.name) != seen.end())
            continue; // the first of two equal names wins, as in a group's list
        pc.line = e.Mark().line + 1;
        pc.definition = YAML::Dump(fields);
        const std::string &definition = pc.definition;
        ProxyPtr proxy;
        for (std::size_t i = 0; i < proxies_.size(); ++i)
            if (proxies_[i]->name() == pc.name && definitions_[i] == definition)
                proxy = proxies_[i]; // unchanged: keep its delay history
        if (!proxy) {
            try {
                proxy = make_proxy(pc, fields);
            } catch (const ConfigError &) {
                continue; // one malformed entry does not spoil the rest
            }
        }
        seen.push_back(pc.name);
        fresh.push_back(std::move(proxy));
        definitions.push_back(std::move(pc.definition));
    }
    if (keep_when_empty && fresh.empty() && !proxies_.empty())
        throw std::runtime_error(kNoUsableEntries);
    proxies_ = std::move(fresh);
    definitions_ = std::move(definitions);
}

void ProxyProvider::set_on_update(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    on_update_ = std::move(callback);
}

awaitable<void> ProxyProvider::update(const DialContext &ctx) {
    // Named: a temporary bound to a coroutine's reference parameter dies too early (g++ 12).
    const std::function<void(const std::string &)> accept = [this](const std::string &text) {
        load(text, source_->http());
    };
    co_await source_->fetch(ctx, accept);
    source_->touch(std::chrono::system_clock::now());
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        callback = on_update_;
    }
    if (callback)
        callback();
}

awaitable<void> ProxyProvider::health_check(const DialContext &ctx, Logger &log) {
    const auto &hc = config_.health_check;
    std::string url = hc.url.empty() ? "https://www.gstatic.com/generate_204" : hc.url;
    auto timeout = std::chrono::milliseconds(hc.timeout_ms);
    std::vector<std::function<awaitable<void>()>> tasks;
    for (const auto &p : proxies()) {
        if (!p->dialable())
            continue;
        tasks.push_back(
            [p, url, timeout, &ctx, expected = hc.expected_status]() -> awaitable<void> {
                co_await probe_delay(*p, url, timeout, ctx, expected);
            });
    }
    co_await run_all(std::move(tasks), log, "health check of " + name() + ": ");
}

} // namespace core
