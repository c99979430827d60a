#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/strand.hpp>

#include "config/config.h"
#include "dns/dns_config.h"
#include "dns/dns_resolver.h"
#include "group/group.h"
#include "group/selector_group.h"
#include "provider/proxy_provider.h"
#include "rules/geodata_plan.h"
#include "rules/geoip_database.h"
#include "rules/rule_provider.h"
#include "rules/rule_set.h"
#include "transport/host_resolver.h"

namespace core {

/// The outbound a connection goes to, and why.
struct Route {
    ProxyPtr proxy;
    RouteMatch match;
};

/// Everything built from one config: outbounds, groups (with GLOBAL), rules, resolver.
/// Built whole or not at all; a reload builds a new one and swaps it in.
class Runtime : public std::enable_shared_from_this<Runtime>, public ProxyDirectory {
public:
    /// Throws ConfigError. Without `read_geodata` GEOSITE and GEOIP rules are left without
    /// their data, unlogged: for a runtime that routes nothing (the delay service's).
    static std::shared_ptr<Runtime> build(Config config, const std::filesystem::path &work_dir,
                                          Logger &log, bool read_geodata = true);
    ~Runtime();

    const Config &config() const { return config_; }
    Mode mode() const { return mode_.load(); }
    void set_mode(Mode mode) { mode_ = mode; }

    /// Proxies, groups, built-ins and GLOBAL by name; nullptr when unknown.
    ProxyPtr find(const std::string &name) const override;
    /// Every outbound in listing order: built-ins, proxies, provider proxies, groups, GLOBAL.
    std::vector<ProxyPtr> all() const;

    const std::vector<ProxyProviderPtr> &proxy_providers() const { return proxy_providers_; }
    const std::vector<RuleProviderPtr> &rule_providers() const { return rule_providers_; }
    ProxyProviderPtr proxy_provider(const std::string &name) const;
    RuleProviderPtr rule_provider(const std::string &name) const;
    /// Fetches a proxy provider again; the groups using it follow. Throws std::runtime_error.
    awaitable<void> update_provider(ProxyProviderPtr provider);
    std::shared_ptr<SelectorGroup> global() const { return global_; }
    const RuleSet &rules() const { return *rules_; }
    const HostResolver &resolver() const { return resolver_; }
    /// The resolver of an enabled `dns` section (rules, DIRECT and the local DNS server use
    /// it); null when names go to the system resolver.
    std::shared_ptr<DnsResolver> dns() const { return dns_; }
    /// The section's settings when it is in use.
    const std::optional<DnsSettings> &dns_settings() const { return dns_settings_; }
    const GeoIpDatabase *geoip() const { return geoip_.get(); }
    DialContext dial_context() const {
        DialContext ctx{resolver_};
        ctx.proxies = this;
        return ctx;
    }

    /// Picks the outbound for a connection by mode and rules.
    awaitable<Route> route(Metadata &md) const;

    /// Keeps the user's choices in select groups that exist in both runtimes.
    void carry_selections(const Runtime &previous);
    /// Starts the timed health checks of automatic groups; stop() ends them.
    void start_health_checks(asio::io_context &io);
    /// Starts fetching http providers that have no fresh file, and their timed refreshes.
    void start_providers(asio::io_context &io);
    void stop();

    /// Downloads the geodata files the rules read that are missing (with `geo-auto-update` also
    /// those older than the interval, again every interval). After a file was replaced it
    /// calls `replaced`, whose owner rebuilds the runtime so the rules read it; a failure is
    /// logged and the rules go on without the file.
    void start_geodata(asio::io_context &io, std::function<void()> replaced);
    struct GeoDataUpdate {
        int replaced = 0;
        std::string errors; ///< each failure; empty when all were replaced
    };
    /// Downloads every geodata file the document gives a URL for, now. Throws
    /// std::runtime_error when there is none.
    awaitable<GeoDataUpdate> update_geodata();
    const GeoDataPlan &geodata() const { return geodata_; }

private:
    Runtime(Config config, Logger &log) : config_(std::move(config)), log_(log) {}
    awaitable<void> health_loop(GroupPtr group);
    awaitable<void> provider_health_loop(ProxyProviderPtr provider);
    template <class P> awaitable<void> refresh_loop(std::shared_ptr<P> provider);
    void load_providers(const std::filesystem::path &work_dir);
    /// Builds the resolvers of the `dns` section and installs them in resolver_; a section
    /// with faults is logged and left out.
    void build_dns(bool read_geodata);
    DnsUpstreamPtr make_dns_server(const DnsServerAddress &spec, const DnsBootstrap &bootstrap);
    /// Opens a stream to a DNS server through the outbound `policy`.
    static awaitable<StreamPtr> dial_dns_policy(std::weak_ptr<const Runtime> runtime,
                                                std::string policy, std::string host,
                                                std::uint16_t port,
                                                std::chrono::milliseconds timeout);
    void ensure_strand(asio::io_context &io);
    template <class F> void spawn(F &&make_loop);
    awaitable<void> geodata_loop(std::function<void()> replaced);
    /// Downloads the entries; returns how many were replaced and logs each failure.
    awaitable<int> download_geodata_entries(std::vector<GeoDataPlan::Entry> entries,
                                            std::string *errors);

    Config config_;
    Logger &log_;
    std::atomic<Mode> mode_{Mode::Rule};
    HostResolver resolver_;
    /// `hosts` and the system resolver: what the DNS servers' policy dials use, so that
    /// reaching a DNS server never waits for DNS.
    HostResolver system_resolver_;
    std::shared_ptr<DnsResolver> dns_;
    std::shared_ptr<DnsResolver> dns_servers_; ///< proxy-server-nameserver
    std::optional<DnsSettings> dns_settings_;
    /// Shared: the fallback filter of a DNS query that outlives a reload still reads it.
    std::shared_ptr<GeoIpDatabase> geoip_;
    GeoDataPlan geodata_;
    std::unordered_map<std::string, ProxyPtr> by_name_;
    std::vector<ProxyPtr> ordered_; ///< without provider proxies
    std::size_t groups_start_ = 0;  ///< where the groups begin in ordered_
    std::vector<ProxyProviderPtr> proxy_providers_;
    std::vector<RuleProviderPtr> rule_providers_;
    std::vector<GroupPtr> groups_;
    std::shared_ptr<SelectorGroup> global_;
    std::unique_ptr<RuleSet> rules_;

    struct HealthState {
        std::atomic<bool> stopped{false};
        std::unique_ptr<asio::strand<asio::io_context::executor_type>> strand;
        std::vector<std::shared_ptr<asio::steady_timer>> timers;
    };
    std::shared_ptr<HealthState> health_ = std::make_shared<HealthState>();
};

} // namespace core
