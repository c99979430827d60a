#include "runtime/runtime.h"

#include <functional>
#include <set>

#include "config/config_error.h"
#include "group/load_balance_group.h"
#include "group/url_test_group.h"
#include "outbound/direct_proxy.h"
#include "outbound/proxy_factory.h"
#include "outbound/reject_proxy.h"
#include "rules/process_finder.h"

namespace core {

namespace {
GroupPtr make_group(const GroupConfig &c, Logger &log) {
    if (c.type == "select")
        return std::make_shared<SelectorGroup>(c);
    if (c.type == "url-test")
        return std::make_shared<UrlTestGroup>(c);
    if (c.type == "fallback")
        return std::make_shared<FallbackGroup>(c);
    if (c.type == "load-balance")
        return std::make_shared<LoadBalanceGroup>(c);
    if (c.type == "relay")
        return std::make_shared<RelayGroup>(c);
    // Newer group kinds (smart, ...) still let the document run, as a manual choice.
    log.warn("group '" + c.name + "' at line " + std::to_string(c.line) + ": type '" + c.type +
             "' is not supported yet; it works as select");
    return std::make_shared<SelectorGroup>(c);
}
} // namespace

std::shared_ptr<Runtime> Runtime::build(Config config, const std::filesystem::path &work_dir,
                                        Logger &log) {
    std::shared_ptr<Runtime> rt(new Runtime(std::move(config), log));
    const Config &c = rt->config_;
    rt->mode_ = c.mode;
    rt->resolver_ = HostResolver(c.hosts, c.ipv6);
    rt->geoip_ = GeoIpDatabase::open(work_dir / "Country.mmdb");

    auto add = [&](ProxyPtr p, int line) {
        if (!rt->by_name_.emplace(p->name(), p).second)
            throw ConfigError("invalid config: line " + std::to_string(line) +
                              ": duplicate proxy or group name '" + p->name() + "'");
        rt->ordered_.push_back(p);
    };
    add(std::make_shared<DirectProxy>("DIRECT"), 0);
    add(std::make_shared<RejectProxy>("REJECT", false), 0);
    add(std::make_shared<RejectProxy>("REJECT-DROP", true), 0);
    std::vector<ProxyPtr> plain;
    for (const auto &pc : c.proxies) {
        auto p = make_proxy(pc);
        add(p, pc.line);
        plain.push_back(p);
    }
    std::vector<GroupPtr> groups;
    for (const auto &gc : c.groups) {
        auto g = make_group(gc, log);
        add(g, gc.line);
        groups.push_back(g);
    }
    if (!c.proxy_providers.empty())
        log.info("proxy providers are not loaded by this core yet; groups use only their "
                 "listed proxies");
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto &gc = c.groups[i];
        std::vector<ProxyPtr> members;
        for (const auto &name : gc.proxies) {
            auto it = rt->by_name_.find(name);
            if (it == rt->by_name_.end()) {
                // Example documents and provider-fed groups name members this core does not
                // have; the rest of the group still works.
                log.warn("group '" + gc.name + "' at line " + std::to_string(gc.line) +
                         ": unknown member '" + name + "' left out");
                continue;
            }
            members.push_back(it->second);
        }
        if (gc.include_all)
            for (const auto &p : plain)
                if (std::find(members.begin(), members.end(), p) == members.end())
                    members.push_back(p);
        groups[i]->set_members(std::move(members));
    }
    // A group that contains itself, directly or not, would recurse forever on dial.
    std::function<void(const Group &, std::set<const Group *> &)> walk =
        [&](const Group &g, std::set<const Group *> &path) {
            if (!path.insert(&g).second)
                throw ConfigError("invalid config: group '" + g.name() + "' contains itself");
            for (const auto &m : g.members())
                if (m->is_group())
                    walk(static_cast<const Group &>(*m), path);
            path.erase(&g);
        };
    for (const auto &g : groups) {
        std::set<const Group *> path;
        walk(*g, path);
    }

    if (!rt->by_name_.count("GLOBAL")) {
        GroupConfig gc;
        gc.name = "GLOBAL";
        gc.type = "select";
        auto global = std::make_shared<SelectorGroup>(gc);
        std::vector<ProxyPtr> members;
        for (const auto &g : groups)
            members.push_back(g);
        for (const auto &p : rt->ordered_)
            if (!p->is_group())
                members.push_back(p);
        global->set_members(std::move(members));
        rt->global_ = global;
        add(global, 0);
    } else {
        rt->global_ = std::dynamic_pointer_cast<SelectorGroup>(rt->by_name_["GLOBAL"]);
        if (!rt->global_)
            throw ConfigError("invalid config: a group named GLOBAL must be of type select");
    }

    rt->rules_ = std::make_unique<RuleSet>(
        c, [&](const std::string &name) { return rt->by_name_.count(name) > 0; }, log);
    return rt;
}

Runtime::~Runtime() {
    stop();
}

ProxyPtr Runtime::find(const std::string &name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

awaitable<Route> Runtime::route(Metadata &md) const {
    switch (mode()) {
    case Mode::Direct:
        co_return Route{find("DIRECT"), {"DIRECT", "", ""}};
    case Mode::Global:
        co_return Route{global_, {"GLOBAL", "", ""}};
    case Mode::Rule:
        break;
    }
    MatchContext ctx{md, geoip_.get()};
    ctx.find_process = [](const Metadata &m) { return ProcessFinder::find(m); };
    auto match = co_await rules_->match(ctx, resolver_);
    if (ctx.process_path)
        md.process_path = *ctx.process_path;
    auto proxy = find(match.target);
    if (!proxy)
        proxy = find("DIRECT");
    co_return Route{proxy, match};
}

void Runtime::carry_selections(const Runtime &previous) {
    for (const auto &p : previous.ordered_) {
        auto old = std::dynamic_pointer_cast<SelectorGroup>(p);
        if (!old)
            continue;
        if (auto now = std::dynamic_pointer_cast<SelectorGroup>(find(old->name())))
            now->select(old->now());
    }
}

void Runtime::start_health_checks(asio::io_context &io) {
    health_->strand =
        std::make_unique<asio::strand<asio::io_context::executor_type>>(asio::make_strand(io));
    for (const auto &p : ordered_) {
        auto g = std::dynamic_pointer_cast<Group>(p);
        if (!g || !g->wants_health_check())
            continue;
        asio::co_spawn(*health_->strand, health_loop(g), [&log = log_](std::exception_ptr e) {
            if (!e)
                return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &ex) {
                log.error(std::string("health check stopped: ") + ex.what());
            }
        });
    }
}

awaitable<void> Runtime::health_loop(GroupPtr group) {
    auto self = shared_from_this();
    auto state = health_;
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    state->timers.push_back(timer);
    auto ctx = dial_context();
    while (!state->stopped) {
        if (!group->lazy() || group->take_used()) {
            co_await group->health_check(ctx);
            log_.debug("health check of " + group->name() + " done, now " + group->now());
        }
        if (state->stopped)
            break;
        timer->expires_after(std::chrono::seconds(group->interval_seconds()));
        error_code ec;
        co_await timer->async_wait(ec_awaitable(ec));
    }
}

void Runtime::stop() {
    auto state = health_;
    if (state->stopped.exchange(true) || !state->strand)
        return;
    asio::post(*state->strand, [state] {
        for (auto &t : state->timers)
            t->cancel();
    });
}

} // namespace core
