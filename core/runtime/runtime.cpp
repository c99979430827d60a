/*
 * Assembles a running core from a parsed Config and drives its background work. `build` sets up
 * the resolver, geodata and DNS, then registers the built-in outbounds, configured proxies and
 * groups under unique names. It loads the providers before any group is made, wires each group's
 * members, rejects groups that contain themselves, and ensures a select group named GLOBAL. It
 * then builds the RuleSet against the finished name table. `route` picks an outbound by mode and
 * runs the rules only in Rule mode. The `start_*` methods spawn loops on one shared strand; each
 * loop holds the runtime and a shared state, and `stop` ends them by setting its flag and
 * cancelling their timers.
 */
#include "runtime/runtime.h"

#include <algorithm>
#include <functional>
#include <set>
#include <type_traits>

#include "common/task_join.h"
#include "config/config_error.h"
#include "group/load_balance_group.h"
#include "group/url_test_group.h"
#include "health/delay_probe.h"
#include "outbound/direct_proxy.h"
#include "outbound/proxy_factory.h"
#include "outbound/reject_proxy.h"
#include "outbound/unsupported_proxy.h"
#include "provider/provider_path.h"
#include "rules/process_finder.h"

namespace core {

namespace {
// Known types map to their own classes; any other type warns and becomes a select group. `build`
// turns an invalid_argument thrown here into a ConfigError naming the group's line.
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

/// The source of a provider, or nullptr (logged) when its type, URL, path or payload is
/// unusable.
std::unique_ptr<ProviderSource> make_source(const std::string &type, const std::string &url,
                                            const std::string &path, const std::string &document,
                                            int interval, const std::string &kind,
                                            const std::filesystem::path &work_dir,
                                            const std::string &where, Logger &log,
                                            ProviderFetch fetch) {
    // An inline provider only needs a non-empty payload; it has no URL or path checks.
    if (type == "inline") {
        if (document.empty()) {
            log.error(where + ": an inline provider needs a payload list; provider left out");
            return nullptr;
        }
        return ProviderSource::inline_document(document);
    }
    // Only "http" and "file" get past this point; every other type is dropped with a warning.
    bool http = type == "http";
    if (!http && type != "file") {
        log.warn(where + ": type '" + type + "' is not supported; provider left out");
        return nullptr;
    }
    if (http && !parse_http_url(url)) {
        log.error(where + ": url must be an http:// or https:// address; provider left out");
        return nullptr;
    }
    // A file provider must give a path. An http provider without one gets a default path derived
    // from its kind and URL.
    std::string wanted = path;
    if (wanted.empty()) {
        if (!http) {
            log.error(where + ": a file provider needs a path; provider left out");
            return nullptr;
        }
        wanted = ProviderPath::default_for(kind, url);
    }
    // A path that would lead outside `work_dir` gives no file, and the provider is dropped.
    auto file = ProviderPath::confine(work_dir, wanted);
    if (!file) {
        log.error(where + ": path '" + wanted +
                  "' leaves the working directory and is refused; provider left out");
        return nullptr;
    }
    return std::make_unique<ProviderSource>(http, url, *file, interval, std::move(fetch));
}

/// One line per node of this load that cannot be dialled, naming why (its dials fail at once
/// with the same reason, unlogged).
void log_undialable(Logger &log, const std::vector<ProxyPtr> &proxies) {
    // Only proxies whose type is UnsupportedProxy are reported; every other proxy is passed over
    // silently.
    for (const auto &p : proxies)
        if (const auto *unsupported = dynamic_cast<const UnsupportedProxy *>(p.get()))
            log.warn("proxy '" + p->name() + "' (" + std::string(p->type()) +
                     ") is listed but cannot be used: " + unsupported->reason());
}

// True only for a map whose client-fingerprint value is a non-empty scalar; `build` counts these
// to log a single notice.
bool asks_client_fingerprint(const YAML::Node &fields) {
    if (!fields.IsMap())
        return false;
    auto value = fields["client-fingerprint"];
    return value && value.IsScalar() && !value.Scalar().empty();
}
} // namespace

// A provider whose source cannot be made is left out, so later lookups by its name return nullptr.
// A provider whose saved file fails to load is still kept and can be refreshed later. `touch` runs
// only after a successful load, so `refresh_loop` treats a provider that failed to load as due.
void Runtime::load_providers(const std::filesystem::path &work_dir) {
    for (const auto &pc : config_.proxy_providers) {
        std::string where = "proxy provider '" + pc.name + "' at line " + std::to_string(pc.line);
        auto source = make_source(pc.type, pc.url, pc.path, pc.document, pc.interval, "proxies",
                                  work_dir, where, log_, pc.fetch);
        if (!source)
            continue;
        ProxyProviderPtr provider;
        try {
            provider = std::make_shared<ProxyProvider>(pc, std::move(source));
        } catch (const std::invalid_argument &e) {
            log_.error(where + ": " + e.what() + "; provider left out");
            continue;
        }
        // When no saved file exists yet, the provider starts empty until its first refresh.
        if (auto text = provider->source().read_file()) {
            try {
                provider->load(*text);
                provider->source().touch(std::chrono::system_clock::now());
            } catch (const std::runtime_error &e) {
                log_.warn(where + ": " + provider->source().origin() + ": " + e.what());
            }
        }
        proxy_providers_.push_back(std::move(provider));
    }
    for (const auto &rc : config_.rule_providers) {
        std::string where = "rule provider '" + rc.name + "' at line " + std::to_string(rc.line);
        RuleProvider::Behavior behavior;
        // Any behavior text other than these three drops the provider.
        if (rc.behavior == "domain")
            behavior = RuleProvider::Behavior::Domain;
        else if (rc.behavior == "ipcidr")
            behavior = RuleProvider::Behavior::IpCidr;
        else if (rc.behavior == "classical")
            behavior = RuleProvider::Behavior::Classical;
        else {
            log_.error(where + ": behavior '" + rc.behavior +
                       "' is not domain, ipcidr or classical; provider left out");
            continue;
        }
        auto source = make_source(rc.type, rc.url, rc.path, rc.document, rc.interval, "rules",
                                  work_dir, where, log_, rc.fetch);
        if (!source)
            continue;
        auto provider = std::make_shared<RuleProvider>(rc, behavior, std::move(source), log_);
        // An unreadable format still keeps the provider, so RULE-SET rules find it and match
        // nothing. It is never loaded here, and `start_providers` never refreshes it.
        if (!RuleProvider::readable_format(rc.format)) {
            log_.warn(where + ": format '" + rc.format +
                      "' cannot be read by this core; RULE-SET rules naming it match nothing");
        } else if (auto text = provider->source().read_file()) {
            try {
                provider->load(*text);
                provider->source().touch(std::chrono::system_clock::now());
            } catch (const std::runtime_error &e) {
                log_.warn(where + ": " + provider->source().origin() + ": " + e.what());
            }
        }
        rule_providers_.push_back(std::move(provider));
    }
}

std::shared_ptr<Runtime> Runtime::build(Config config, const std::filesystem::path &work_dir,
                                        Logger &log, bool read_geodata) {
    std::shared_ptr<Runtime> rt(new Runtime(std::move(config), log));
    const Config &c = rt->config_;
    rt->mode_ = c.mode;
    // `system_resolver_` is copied from the hosts-based resolver before `build_dns` runs.
    rt->resolver_ = HostResolver(c.hosts, c.ipv6);
    rt->system_resolver_ = rt->resolver_;
    rt->geodata_ = GeoDataPlan(c.geodata, work_dir, log);
    // The GeoIP database is opened only when geodata is read, not in dat mode, and when the plan
    // names an mmdb file.
    if (read_geodata && !c.geodata.dat_mode && !rt->geodata_.mmdb().empty())
        rt->geoip_ = GeoIpDatabase::open(rt->geodata_.mmdb());
    rt->build_dns(read_geodata);

    auto add = [&](ProxyPtr p, int line) {
        if (!rt->by_name_.emplace(p->name(), p).second)
            throw ConfigError("invalid config: line " + std::to_string(line) +
                              ": duplicate proxy or group name '" + p->name() + "'");
        rt->ordered_.push_back(p);
    };
    add(std::make_shared<DirectProxy>("DIRECT"), 0);
    add(std::make_shared<RejectProxy>("REJECT", false), 0);
    add(std::make_shared<RejectProxy>("REJECT-DROP", true), 0);
    // `plain` holds only the proxies written in the config, not provider ones;
    // `include_all_proxies` and the undialable report use it.
    std::vector<ProxyPtr> plain;
    std::size_t fingerprinted = 0;
    for (const auto &pc : c.proxies) {
        const YAML::Node fields = pc.fields();
        auto p = make_proxy(pc, fields);
        fingerprinted += asks_client_fingerprint(fields);
        add(p, pc.line);
        plain.push_back(p);
    }
    if (fingerprinted > 0)
        log.info("client-fingerprint is accepted on " + std::to_string(fingerprinted) +
                 " proxies but not imitated: they connect with this core's own TLS hello");
    log_undialable(log, plain);
    // Providers are loaded after the plain proxies and before any group exists, so groups can use
    // them. Their proxies never enter `by_name_`.
    rt->load_providers(work_dir);
    for (const auto &provider : rt->proxy_providers_)
        log_undialable(log, provider->proxies());
    // Everything in `ordered_` before this index is a built-in or plain proxy, and everything from
    // it on is a group; `all()` splits on it.
    rt->groups_start_ = rt->ordered_.size();
    std::vector<GroupPtr> groups;
    // All groups are created and named before any members are wired, so a group may list a group
    // defined further down.
    for (const auto &gc : c.groups) {
        GroupPtr g;
        try {
            g = make_group(gc, log);
        } catch (const std::invalid_argument &e) {
            throw ConfigError("invalid config: line " + std::to_string(gc.line) + ": group '" +
                              gc.name + "': " + e.what());
        }
        add(g, gc.line);
        groups.push_back(g);
    }
    // `groups[i]` belongs to `c.groups[i]`, because every group config either produced one group
    // or threw.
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
        // Adds each plain proxy the group's filter keeps and that is not already a member, after
        // the listed members.
        if (gc.include_all_proxies)
            for (const auto &p : plain)
                if (groups[i]->filter().keeps(p->name(), p->type()) &&
                    std::find(members.begin(), members.end(), p) == members.end())
                    members.push_back(p);
        std::vector<ProxyProviderPtr> uses;
        for (const auto &name : gc.use) {
            if (auto p = rt->proxy_provider(name))
                uses.push_back(p);
            else
                log.warn("group '" + gc.name + "' at line " + std::to_string(gc.line) +
                         ": unknown proxy provider '" + name + "' left out");
        }
        // Adds every proxy provider the group does not already use, after the ones it names.
        if (gc.include_all_providers)
            for (const auto &p : rt->proxy_providers_)
                if (std::find(uses.begin(), uses.end(), p) == uses.end())
                    uses.push_back(p);
        groups[i]->set_sources(std::move(members), std::move(uses));
    }
    // A group that contains itself, directly or not, would recurse forever on dial.
    std::function<void(const Group &, std::set<const Group *> &)> walk =
        [&](const Group &g, std::set<const Group *> &path) {
            if (!path.insert(&g).second)
                throw ConfigError("invalid config: group '" + g.name() + "' contains itself");
            for (const auto &m : *g.members())
                if (m->is_group())
                    walk(static_cast<const Group &>(*m), path);
            path.erase(&g);
        };
    try {
        for (const auto &g : groups) {
            std::set<const Group *> path;
            walk(*g, path);
        }
    } catch (const ConfigError &) {
        // The groups hold each other in a ring: empty them, or the rejected document stays
        // in memory for good.
        for (const auto &g : groups)
            g->set_sources({}, {});
        throw;
    }

    // The built GLOBAL lists every group in config order, then every non-group in `ordered_`
    // (built-ins and plain proxies), and uses every proxy provider. It is not yet in `ordered_`,
    // so it never lists itself.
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
        global->set_sources(std::move(members), rt->proxy_providers_);
        rt->global_ = global;
        add(global, 0);
    } else {
        // A GLOBAL written in the config must be a select group, or the build fails.
        rt->global_ = std::dynamic_pointer_cast<SelectorGroup>(rt->by_name_["GLOBAL"]);
        if (!rt->global_)
            throw ConfigError("invalid config: a group named GLOBAL must be of type select");
    }

    // `groups_` is the list provider updates refresh, so a built GLOBAL is added to it as well.
    rt->groups_ = groups;
    if (rt->global_ && std::find(groups.begin(), groups.end(), rt->global_) == groups.end())
        rt->groups_.push_back(rt->global_);
    // Providers belong to the runtime and keep this callback, so a strong capture would form a
    // cycle. The weak pointer lets an old runtime go, and the raw pointer only serves to compare
    // which provider fired.
    std::weak_ptr<Runtime> weak = rt;
    for (const auto &provider : rt->proxy_providers_) {
        provider->set_on_update([weak, raw = provider.get()] {
            if (auto self = weak.lock())
                for (const auto &g : self->groups_)
                    if (g->uses(*raw))
                        g->refresh_members();
        });
    }

    // The rules are built last, when every outbound, group and provider name is known. Without
    // geodata reading they get no files.
    rt->rules_ = std::make_unique<RuleSet>(
        c, [&](const std::string &name) { return rt->by_name_.count(name) > 0; }, log,
        [&](const std::string &name) { return rt->rule_provider(name); },
        read_geodata ? rt->geodata_.files() : GeoDataFiles::none());
    return rt;
}

// The order is built-ins and plain proxies, then provider proxies, then groups. A provider proxy
// is left out when its name is already in the table or was added by an earlier provider: if two
// providers both have "hk", only the first one's appears.
std::vector<ProxyPtr> Runtime::all() const {
    std::vector<ProxyPtr> out(ordered_.begin(), ordered_.begin() + groups_start_);
    for (const auto &provider : proxy_providers_)
        for (auto &p : provider->proxies())
            if (!by_name_.count(p->name()) &&
                std::none_of(out.begin() + groups_start_, out.end(),
                             [&](const ProxyPtr &q) { return q->name() == p->name(); }))
                out.push_back(std::move(p));
    out.insert(out.end(), ordered_.begin() + groups_start_, ordered_.end());
    return out;
}

// A linear search by name that returns the first match, or nullptr when none is found.
ProxyProviderPtr Runtime::proxy_provider(const std::string &name) const {
    for (const auto &p : proxy_providers_)
        if (p->name() == name)
            return p;
    return nullptr;
}

// Also used as the RuleSet's provider lookup, so a rule provider that was left out turns RULE-SET
// rules naming it into rules that never match.
RuleProviderPtr Runtime::rule_provider(const std::string &name) const {
    for (const auto &p : rule_providers_)
        if (p->name() == name)
            return p;
    return nullptr;
}

// Cancels the timers of any loops that are still waiting.
Runtime::~Runtime() {
    stop();
}

// Names in the table win over provider proxies; after them, providers are searched in load order.
ProxyPtr Runtime::find(const std::string &name) const {
    auto it = by_name_.find(name);
    if (it != by_name_.end())
        return it->second;
    for (const auto &provider : proxy_providers_)
        for (auto &p : provider->proxies())
            if (p->name() == name)
                return p;
    return nullptr;
}

// Direct and Global modes skip the rules entirely. Rule mode runs them and copies any process path
// the rules looked up back into the request. DIRECT stands in when the matched target cannot be
// found.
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

// Carries each select group's current choice over to the select group with the same name in this
// runtime, the built GLOBAL included. Groups with no namesake here are skipped.
void Runtime::carry_selections(const Runtime &previous) {
    for (const auto &p : previous.ordered_) {
        auto old = std::dynamic_pointer_cast<SelectorGroup>(p);
        if (!old)
            continue;
        if (auto now = std::dynamic_pointer_cast<SelectorGroup>(find(old->name())))
            now->select(old->now());
    }
}

// One strand is made on first use and shared by every loop, so the loops never run at once.
void Runtime::ensure_strand(asio::io_context &io) {
    if (!health_->strand)
        health_->strand =
            std::make_unique<asio::strand<asio::io_context::executor_type>>(asio::make_strand(io));
}

// A loop that ends with an exception is logged with this prefix.
template <class F> void Runtime::spawn(F &&make_loop) {
    // The handler holds the runtime: a loop may first run after a reload dropped it.
    asio::co_spawn(*health_->strand, std::forward<F>(make_loop),
                   [self = shared_from_this(),
                    report = LogFailure(log_, "background task stopped: ")](std::exception_ptr e) {
                       report(e);
                   });
}

// Groups get a loop only when they want health checks. Providers get one only when checks are
// enabled with a positive interval, which `provider_health_loop` relies on for its wait.
void Runtime::start_health_checks(asio::io_context &io) {
    ensure_strand(io);
    for (const auto &p : ordered_) {
        auto g = std::dynamic_pointer_cast<Group>(p);
        if (!g || !g->wants_health_check())
            continue;
        spawn(health_loop(g));
    }
    for (const auto &provider : proxy_providers_) {
        const auto &hc = provider->config().health_check;
        if (hc.enable && hc.interval > 0)
            spawn(provider_health_loop(provider));
    }
}

// Loops are started only for sources that are fetched over http or have a positive interval. Rule
// providers in unreadable formats get none.
void Runtime::start_providers(asio::io_context &io) {
    ensure_strand(io);
    for (const auto &p : proxy_providers_)
        if (p->source().http() || p->source().interval_seconds() > 0)
            spawn(refresh_loop(p));
    for (const auto &p : rule_providers_)
        if (RuleProvider::readable_format(p->config().format) &&
            (p->source().http() || p->source().interval_seconds() > 0))
            spawn(refresh_loop(p));
}

// With auto-update off and no needed file missing, no loop or strand is started.
void Runtime::start_geodata(asio::io_context &io, std::function<void()> replaced) {
    if (!geodata_.config().auto_update &&
        geodata_.due(GeoDataPlan::Due::Missing, rules_->geodata_needs()).empty())
        return; // nothing to fetch now, nothing to watch
    ensure_strand(io);
    spawn(geodata_loop(std::move(replaced)));
}

// One loop serves both provider kinds. Its timer is kept in the shared state so `stop` can cancel
// it. With an interval of zero or less it runs a single pass and ends.
template <class P> awaitable<void> Runtime::refresh_loop(std::shared_ptr<P> provider) {
    auto self = shared_from_this();
    auto state = health_;
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    state->timers.push_back(timer);
    auto ctx = dial_context();
    // Also when nothing was loaded yet: the file may have appeared since the build (written
    // by the runtime this one replaced).
    bool due = provider->source().stale() ||
               provider->source().updated_at() == std::chrono::system_clock::time_point{};
    const std::string kind =
        std::is_same_v<P, ProxyProvider> ? "proxy provider '" : "rule provider '";
    while (!state->stopped) {
        if (due) {
            try {
                co_await provider->update(ctx);
                log_.info(kind + provider->name() + "' updated from " +
                          (provider->source().http() ? std::string("its URL")
                                                     : provider->source().origin()));
            } catch (const std::exception &e) {
                // The warning mentions the saved file only when one can be read.
                log_.warn(kind + provider->name() + "' update failed: " + e.what() +
                          (provider->source().read_file() ? "; the saved file stays in use" : ""));
            }
        }
        int interval = provider->source().interval_seconds();
        if (state->stopped || interval <= 0)
            break;
        timer->expires_after(std::chrono::seconds(interval));
        error_code ec;
        // The error code is ignored: a wait cut short by `stop` falls through, and the loop
        // condition sees the flag.
        co_await timer->async_wait(ec_awaitable(ec));
        due = true;
    }
}

// Holding `self` keeps the runtime alive until the update ends.
awaitable<void> Runtime::update_provider(ProxyProviderPtr provider) {
    auto self = shared_from_this();
    auto ctx = dial_context();
    co_await provider->update(ctx);
}

// A lazy provider is checked only when it has been used since the last pass, as reported by
// `take_used`.
awaitable<void> Runtime::provider_health_loop(ProxyProviderPtr provider) {
    auto self = shared_from_this();
    auto state = health_;
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    state->timers.push_back(timer);
    auto ctx = dial_context();
    const auto &hc = provider->config().health_check;
    while (!state->stopped) {
        if (!hc.lazy || provider->take_used())
            co_await provider->health_check(ctx, log_);
        if (state->stopped)
            break;
        timer->expires_after(std::chrono::seconds(hc.interval));
        error_code ec;
        co_await timer->async_wait(ec_awaitable(ec));
    }
}

// Like the provider loop, but the interval and laziness come from the group, and each finished
// check is logged with the group's current choice.
awaitable<void> Runtime::health_loop(GroupPtr group) {
    auto self = shared_from_this();
    auto state = health_;
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    state->timers.push_back(timer);
    auto ctx = dial_context();
    while (!state->stopped) {
        if (!group->lazy() || group->take_used()) {
            co_await group->health_check(ctx, log_);
            log_.debug("health check of " + group->name() + " done, now " + group->now());
        }
        if (state->stopped)
            break;
        timer->expires_after(std::chrono::seconds(group->interval_seconds()));
        error_code ec;
        co_await timer->async_wait(ec_awaitable(ec));
    }
}

// The exchange makes repeated calls do nothing. Without a strand no loop was spawned, so there is
// nothing to cancel. The cancels are posted to the strand because the loops add their timers to
// the list from there.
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
