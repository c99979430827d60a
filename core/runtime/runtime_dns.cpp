// The `dns` section's resolvers, built with the rest of a configuration.
#include "runtime/runtime.h"

namespace core {

namespace {

// Adapts the bootstrap resolver to the DnsBootstrap callback; because `via` is a by-value
// coroutine parameter, the coroutine frame holds its own reference to the resolver for the whole
// lookup.
awaitable<std::vector<asio::ip::address>> runtime_dns_bootstrap(std::shared_ptr<DnsResolver> via,
                                                                std::string name) {
    co_return co_await via->lookup(name);
}

} // namespace

// The runtime is held only weakly, so an upstream that outlives a reload does not keep its old
// runtime alive; its dials fail once that runtime is gone.
awaitable<StreamPtr> Runtime::dial_dns_policy(std::weak_ptr<const Runtime> runtime,
                                              std::string policy, std::string host,
                                              std::uint16_t port,
                                              std::chrono::milliseconds timeout) {
    auto self = runtime.lock();
    if (!self)
        throw std::runtime_error("the configuration was replaced");
    auto proxy = self->find(policy);
    if (!proxy)
        throw std::runtime_error("DNS server policy '" + policy + "' names no proxy or group");
    Metadata md = Metadata::inner(host, port);
    // Passing the runtime as the proxy directory lets a group named as the policy find its
    // members.
    DialContext ctx{self->system_resolver_, timeout, self.get()};
    std::vector<std::string> chain;
    co_return co_await proxy->dial(md, ctx, chain);
}

DnsUpstreamPtr Runtime::make_dns_server(const DnsServerAddress &spec,
                                        const DnsBootstrap &bootstrap) {
    DnsUpstreamContext context;
    context.bootstrap = bootstrap;
    if (!spec.policy.empty()) {
        // weak_from_this is empty unless the Runtime is already owned by a shared_ptr; built
        // before that, every policy dial would throw "the configuration was replaced".
        std::weak_ptr<const Runtime> weak = weak_from_this();
        context.dial_through_policy =
            [weak, policy = spec.policy](const std::string &host, std::uint16_t port,
                                         std::chrono::milliseconds timeout) {
                return dial_dns_policy(weak, policy, host, port, timeout);
            };
    }
    return make_dns_upstream(spec, std::move(context));
}

void Runtime::build_dns(bool read_geodata) {
    std::vector<std::string> errors;
    // Faults are collected in `errors` and logged one by one; a null result leaves resolver_
    // untouched, so names keep going to the system resolver.
    auto settings = read_dns_settings(config_.dns, errors);
    for (const auto &e : errors)
        log_.error(e);
    if (!errors.empty())
        log_.warn("the dns section is not used: names are resolved by the system resolver");
    if (!settings)
        return;
    const DnsSettings &s = *settings;
    for (const auto &notice : s.skipped)
        log_.warn(notice);
    if (s.fake_ip)
        log_.info("dns: enhanced-mode fake-ip (range " + s.fake_ip_range +
                  ") takes effect only with a TUN inbound, which this core does not have; "
                  "names are answered with their real addresses");

    // The init-capture copies resolver_ before use_lookup runs at the end, so this table answers
    // from `hosts` alone; when use_hosts is off the function stays empty.
    std::function<std::optional<asio::ip::address>(const std::string &)> hosts;
    if (s.use_hosts)
        hosts = [table = resolver_](const std::string &name) { return table.lookup_hosts(name); };

    // The servers named by address in default-nameserver find the others' addresses.
    DnsBootstrap bootstrap;
    // The default-nameserver servers get an empty bootstrap, so they must be reachable without a
    // name lookup; with none configured, `bootstrap` stays empty for all servers.
    if (!s.default_nameserver.empty()) {
        DnsResolver::Options boot;
        for (const auto &spec : s.default_nameserver)
            boot.nameservers.push_back(make_dns_server(spec, {}));
        boot.ipv6 = s.ipv6;
        boot.hosts = hosts;
        auto via = std::make_shared<DnsResolver>(std::move(boot), log_);
        bootstrap = [via](const std::string &name) { return runtime_dns_bootstrap(via, name); };
    }
    // Captures `bootstrap` by reference; it is already final by the time this is first called.
    auto servers = [&](const std::vector<DnsServerAddress> &specs) {
        std::vector<DnsUpstreamPtr> out;
        for (const auto &spec : specs)
            out.push_back(make_dns_server(spec, bootstrap));
        return out;
    };

    DnsResolver::Options o;
    o.nameservers = servers(s.nameserver);
    o.fallback = servers(s.fallback);
    o.ipv6 = s.ipv6;
    o.hosts = hosts;
    for (const auto &policy : s.nameserver_policy) {
        std::string error;
        // Each pattern's index is the size of policy_servers before its push, so it points at its
        // own server list; a rejected pattern pushes nothing. For example, with A valid, B
        // rejected and C valid, A maps to 0 and C to 1.
        if (!o.policy.add(policy.pattern, o.policy_servers.size(), error)) {
            log_.error("dns.nameserver-policy at line " + std::to_string(policy.line) + ": " +
                       error);
            continue;
        }
        o.policy_servers.push_back(servers(policy.servers));
    }
    DomainPatterns fallback_domains;
    for (const auto &pattern : s.filter_domain) {
        std::string error;
        // Errors are ignored here; index 0 is never read by the filter.
        fallback_domains.add(pattern, 0, error); // checked when the settings were read
    }
    // Without geodata, GEOSITE patterns in both lists stay unbound and silent.
    if (read_geodata) {
        auto geosite = geodata_.files().geosite;
        o.policy.bind_geosite(geosite, log_, "dns.nameserver-policy");
        fallback_domains.bind_geosite(geosite, log_, "dns.fallback-filter.domain");
    }
    FallbackFilter::CountryOf country;
    if (geoip_) {
        country = [db = geoip_](const asio::ip::address &ip) { return db->country(ip); };
    } else if (s.filter_geoip && !o.fallback.empty() && read_geodata) {
        log_.warn("dns.fallback-filter: geoip needs the country database (Country.mmdb), which "
                  "is missing; answers are checked against ipcidr only");
    }
    o.filter = FallbackFilter(s.filter_geoip, s.filter_geoip_code, std::move(country),
                              CidrSet(s.filter_ipcidr), std::move(fallback_domains));
    dns_ = std::make_shared<DnsResolver>(std::move(o), log_);

    // Left null when the list is empty.
    if (!s.proxy_server_nameserver.empty()) {
        DnsResolver::Options p;
        p.nameservers = servers(s.proxy_server_nameserver);
        p.ipv6 = s.ipv6;
        p.hosts = hosts;
        dns_servers_ = std::make_shared<DnsResolver>(std::move(p), log_);
    }
    resolver_.use_lookup(dns_, dns_servers_);
    // Reached only once a resolver was installed, so dns_settings_ is set exactly when dns_ is.
    dns_settings_ = std::move(settings);
}

} // namespace core
