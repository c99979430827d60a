#include "provider/proxy_provider.h"

#include <algorithm>
#include <stdexcept>

#include "config/config_error.h"
#include "group/delay_probe.h"
#include "outbound/proxy_factory.h"

namespace core {

namespace {
/// "a|b" filters may also be given as several expressions joined by a backquote.
std::vector<std::regex> compile(const std::string &text, const char *key) {
    std::vector<std::regex> out;
    std::size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        auto end = text.find('`', start);
        std::string part = text.substr(start, end == std::string::npos ? end : end - start);
        if (!part.empty()) {
            try {
                out.emplace_back(part, std::regex::ECMAScript);
            } catch (const std::regex_error &e) {
                throw std::invalid_argument(std::string(key) + " '" + part +
                                            "' is not a valid regular expression");
            }
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}
} // namespace

ProxyProvider::ProxyProvider(ProxyProviderConfig config, std::unique_ptr<ProviderSource> source)
    : config_(std::move(config)), source_(std::move(source)),
      filters_(compile(config_.filter, "filter")),
      excludes_(compile(config_.exclude_filter, "exclude-filter")) {}

std::vector<ProxyPtr> ProxyProvider::proxies() const {
    std::lock_guard lock(mutex_);
    return proxies_;
}

bool ProxyProvider::accepts(const std::string &name) const {
    if (!filters_.empty()) {
        bool any = false;
        for (const auto &f : filters_)
            any = any || std::regex_search(name, f);
        if (!any)
            return false;
    }
    for (const auto &x : excludes_)
        if (std::regex_search(name, x))
            return false;
    return true;
}

void ProxyProvider::load(const std::string &text) {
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
        if (pc.name.empty() || pc.type.empty() || !accepts(pc.name))
            continue;
        if (std::find(seen.begin(), seen.end(), pc.name) != seen.end())
            continue; // the first of two equal names wins, as in a group's list
        pc.node = static_cast<const YAML::Node &>(e);
        pc.line = e.Mark().line + 1;
        std::string definition = YAML::Dump(pc.node);
        ProxyPtr proxy;
        for (std::size_t i = 0; i < proxies_.size(); ++i)
            if (proxies_[i]->name() == pc.name && definitions_[i] == definition)
                proxy = proxies_[i]; // unchanged: keep its delay history
        if (!proxy) {
            try {
                proxy = make_proxy(pc);
            } catch (const ConfigError &) {
                continue; // one malformed entry does not spoil the rest
            }
        }
        seen.push_back(pc.name);
        fresh.push_back(std::move(proxy));
        definitions.push_back(std::move(definition));
    }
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
        load(text);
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

awaitable<void> ProxyProvider::health_check(const DialContext &ctx) {
    const auto &hc = config_.health_check;
    std::string url = hc.url.empty() ? "https://www.gstatic.com/generate_204" : hc.url;
    auto timeout = std::chrono::milliseconds(hc.timeout_ms);
    std::vector<std::function<awaitable<void>()>> tasks;
    for (const auto &p : proxies()) {
        if (!p->dialable())
            continue;
        tasks.push_back([p, url, timeout, &ctx]() -> awaitable<void> {
            co_await probe_delay(*p, url, timeout, ctx);
        });
    }
    co_await run_all(std::move(tasks));
}

} // namespace core
