#pragma once
#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "common/cidr.h"
#include "common/logger.h"
#include "config/expected_status.h"

namespace core {

enum class Mode { Rule, Global, Direct };

std::string_view mode_name(Mode mode);
/// Case-insensitive; "script" is accepted as rule mode (older clients send it).
std::optional<Mode> parse_mode(std::string_view text);

/// One entry of `proxies`. Its fields are kept as the entry's own YAML text, not as a node of
/// the document: any yaml-cpp node keeps the whole document's tree alive, which with a large
/// subscription costs kilobytes per entry. The outbound factory parses the text when it builds.
struct ProxyConfig {
    std::string name;
    std::string type;
    /// The entry as a YAML map (merge keys resolved, a provider's override applied).
    std::string definition;
    int line = 0;

    /// A tree of the entry's fields, parsed from `definition`; a small one of its own.
    YAML::Node fields() const { return definition.empty() ? YAML::Node() : YAML::Load(definition); }
};

/// One entry of `proxy-groups`.
struct GroupConfig {
    std::string name;
    std::string type;
    std::vector<std::string> proxies;
    std::vector<std::string> use;
    bool include_all_proxies = false;   ///< every entry of `proxies`
    bool include_all_providers = false; ///< every proxy provider, whatever `use` says
    /// Which proxies the included ones and the providers' bring in; listed ones always stay.
    std::string filter;
    std::string exclude_filter;
    std::string exclude_type;
    std::string url;
    int interval = 0;
    int tolerance = 0;
    int timeout_ms = 5000;
    bool lazy = true;
    ExpectedStatus expected_status;
    std::string strategy;
    int line = 0;
};

struct RuleLine {
    std::string text;
    int line = 0;
};

/// `health-check` of a proxy provider.
struct HealthCheckConfig {
    bool enable = false;
    std::string url;
    int interval = 0;
    bool lazy = true;
    int timeout_ms = 5000;
    ExpectedStatus expected_status;
};

/// How an http provider's document is fetched.
struct ProviderFetch {
    /// `header`: fields sent with each request, a name once per value.
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t size_limit = 0; ///< `size-limit` in bytes; 0 = the core's own bound
    std::string proxy;          ///< `proxy`: the outbound to fetch through; empty = directly
};

/// One entry of `proxy-providers`: a list of proxies from a file, an http(s) URL or the
/// config itself.
struct ProxyProviderConfig {
    std::string name;
    std::string type; ///< http, file or inline
    std::string url;
    std::string path;     ///< as written; confined to the working directory when loaded
    std::string document; ///< inline: the payload as a provider file would hold it
    int interval = 0;     ///< seconds between refreshes of an http provider; 0 = never
    ProviderFetch fetch;
    HealthCheckConfig health_check;
    std::string filter;
    std::string exclude_filter;
    std::string exclude_type;
    /// `override`: keys set on every proxy of the provider, name prefix, suffix and rewrites.
    YAML::Node override_keys;
    int line = 0;
};

/// One entry of `rule-providers`: a rule list for RULE-SET.
struct RuleProviderConfig {
    std::string name;
    std::string type;     ///< http, file or inline
    std::string behavior; ///< domain, ipcidr or classical
    std::string format;   ///< yaml (default), text, or a binary one we cannot read
    std::string url;
    std::string path;
    std::string document; ///< inline: the payload as a provider file would hold it
    int interval = 0;
    ProviderFetch fetch;
    int line = 0;
};

/// Where the geodata files come from and how they are kept fresh.
struct GeoDataConfig {
    /// `geodata-mode`: GEOIP rules read GeoIP.dat instead of Country.mmdb.
    bool dat_mode = false;
    /// `geox-url`: downloads of the files (empty: none).
    std::string geosite_url;
    std::string geoip_url;
    std::string mmdb_url;
    /// `geo-auto-update`, `geo-update-interval` (hours).
    bool auto_update = false;
    int update_interval_hours = 24;
    /// Paths some documents give (`geosite`, `mmdb`), as written; empty: the usual names in
    /// the working directory.
    std::string geosite_path;
    std::string mmdb_path;
};

/// A text of the `dns` section with the line it stands on, for error messages.
struct DnsEntry {
    std::string text;
    int line = 0;
};

/// The `dns` section as written: shapes checked here, meanings (server addresses, ranges,
/// patterns) by the resolver that is built from it. A section whose shape is wrong does not
/// stop the document: `errors` says why (key and line) and the system resolver stands in.
struct DnsConfig {
    bool present = false;
    int line = 0;
    bool enable = false;
    DnsEntry listen;
    bool ipv6 = false;
    bool use_hosts = true;
    std::vector<DnsEntry> default_nameserver;
    std::vector<DnsEntry> nameserver;
    std::vector<DnsEntry> fallback;
    std::vector<DnsEntry> proxy_server_nameserver;
    /// `fallback-filter`.
    bool filter_geoip = true;
    std::string filter_geoip_code = "CN";
    std::vector<DnsEntry> filter_ipcidr;
    std::vector<DnsEntry> filter_domain;
    /// `nameserver-policy`: a domain pattern (or several joined by commas) → its servers.
    std::vector<std::pair<DnsEntry, std::vector<DnsEntry>>> nameserver_policy;
    DnsEntry enhanced_mode{"redir-host", 0};
    DnsEntry fake_ip_range;
    std::vector<DnsEntry> fake_ip_filter;
    std::vector<std::string> errors;
};

struct Credentials {
    std::string user;
    std::string password;
};

/// A parsed Clash document. Everything the runtime needs; unknown keys are dropped.
struct Config {
    int port = 0;
    int socks_port = 0;
    int mixed_port = 0;
    bool allow_lan = false;
    std::string bind_address = "*";
    std::vector<Credentials> authentication;
    /// Clients from these ranges are let in without credentials.
    std::vector<Cidr> skip_auth_prefixes;
    Mode mode = Mode::Rule;
    LogLevel log_level = LogLevel::Info;
    bool ipv6 = false;
    std::string external_controller;
    std::string secret;
    /// Web origins besides the controller's own that may call it ("*": any).
    std::vector<std::string> cors_allow_origins;
    /// Answers Chrome's private-network preflight with a grant.
    bool cors_allow_private_network = false;
    std::vector<std::pair<std::string, std::string>> hosts;
    std::vector<ProxyConfig> proxies;
    std::vector<GroupConfig> groups;
    std::vector<RuleLine> rules;
    std::vector<std::pair<std::string, std::vector<RuleLine>>> sub_rules;
    std::vector<ProxyProviderConfig> proxy_providers;
    std::vector<RuleProviderConfig> rule_providers;
    std::string external_ui;
    GeoDataConfig geodata;
    DnsConfig dns;
};

} // namespace core
