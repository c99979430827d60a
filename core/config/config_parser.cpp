#include "config/config_parser.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "common/ascii.h"
#include "config/proxy_list_reader.h"

namespace core {

std::string_view mode_name(Mode mode) {
    switch (mode) {
    case Mode::Global:
        return "global";
    case Mode::Direct:
        return "direct";
    case Mode::Rule:
        break;
    }
    return "rule";
}

std::optional<Mode> parse_mode(std::string_view text) {
    const std::string lower = ascii_lower(std::string(text));
    if (lower == "rule" || lower == "script")
        return Mode::Rule;
    if (lower == "global")
        return Mode::Global;
    if (lower == "direct")
        return Mode::Direct;
    return std::nullopt;
}

namespace {

int line_of(const YAML::Node &node) {
    return node.Mark().line + 1;
}

[[noreturn]] void shape_error(const std::string &key, const YAML::Node &node,
                              const std::string &expected) {
    throw ConfigError("invalid config: key '" + key + "' at line " + std::to_string(line_of(node)) +
                      ": expected " + expected);
}

int get_int(const YAML::Node &map, const char *key, int fallback, int min = 0, int max = 65535) {
    YAML::Node n = map[key];
    if (!n || n.IsNull())
        return fallback;
    int v = 0;
    if (!n.IsScalar() || !YAML::convert<int>::decode(n, v))
        shape_error(key, n, "an integer");
    if (v < min || v > max)
        shape_error(key, n, "a number from " + std::to_string(min) + " to " + std::to_string(max));
    return v;
}

bool get_bool(const YAML::Node &map, const char *key, bool fallback) {
    YAML::Node n = map[key];
    if (!n || n.IsNull())
        return fallback;
    bool v = false;
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, v))
        shape_error(key, n, "true or false");
    return v;
}

std::string get_string(const YAML::Node &map, const char *key, std::string fallback = {}) {
    YAML::Node n = map[key];
    if (!n || n.IsNull())
        return fallback;
    if (!n.IsScalar())
        shape_error(key, n, "a text");
    return n.Scalar();
}

ExpectedStatus get_expected_status(const YAML::Node &map) {
    auto parsed = ExpectedStatus::parse(get_string(map, "expected-status"));
    if (!parsed)
        shape_error("expected-status", map["expected-status"],
                    "status codes and ranges joined by / (204, 200-299/304)");
    return *parsed;
}

std::vector<std::string> get_string_list(const YAML::Node &map, const char *key) {
    std::vector<std::string> out;
    YAML::Node n = map[key];
    if (!n || n.IsNull())
        return out;
    if (!n.IsSequence())
        shape_error(key, n, "a list");
    for (const auto &e : n) {
        if (!e.IsScalar())
            shape_error(key, e, "a list of texts");
        out.push_back(e.Scalar());
    }
    return out;
}

constexpr long kMergeBudget = 2'000'000;

void resolve(YAML::Node node, long &budget, int depth) {
    if (--budget < 0 || depth > 200)
        throw ConfigError("invalid config: document nests or aliases too deeply");
    if (node.IsSequence()) {
        for (std::size_t i = 0; i < node.size(); ++i)
            resolve(node[i], budget, depth + 1);
        return;
    }
    if (!node.IsMap())
        return;
    std::optional<YAML::Node> merge_slot;
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (it->first.IsScalar() && it->first.Scalar() == "<<" && it->first.Tag() != "!")
            merge_slot.emplace(it->second);
        else
            resolve(it->second, budget, depth + 1);
    }
    if (!merge_slot)
        return;
    YAML::Node merge = *merge_slot;
    resolve(merge, budget, depth + 1);
    std::vector<YAML::Node> sources;
    if (merge.IsMap()) {
        sources.push_back(merge);
    } else if (merge.IsSequence()) {
        for (const auto &m : merge) {
            if (!m.IsMap())
                shape_error("<<", m, "a map or a list of maps");
            sources.push_back(m);
        }
    } else {
        shape_error("<<", merge, "a map or a list of maps");
    }
    node.remove("<<");
    const YAML::Node &view = node; // const access never inserts placeholder keys
    for (const auto &src : sources) {
        for (auto it = src.begin(); it != src.end(); ++it) {
            if (!it->first.IsScalar()) {
                continue;
            }
            if (view[it->first.Scalar()])
                continue; // explicit keys and earlier maps win
            node.force_insert(it->first.Scalar(), it->second);
        }
    }
}

std::vector<RuleLine> parse_rule_list(const YAML::Node &n, const std::string &key) {
    std::vector<RuleLine> out;
    if (!n || n.IsNull())
        return out;
    if (!n.IsSequence())
        shape_error(key, n, "a list of rules");
    for (const auto &e : n) {
        if (!e.IsScalar())
            shape_error(key, e, "a rule text such as DOMAIN,example.com,DIRECT");
        out.push_back({e.Scalar(), line_of(e)});
    }
    return out;
}

/// An inline provider's `payload` as the document a file provider would hold under `list_key`,
/// so that both are read by the same code. Empty when the entry has no payload.
std::string inline_document(const YAML::Node &e, const char *list_key) {
    YAML::Node payload = e["payload"];
    if (!payload || payload.IsNull())
        return {};
    if (!payload.IsSequence())
        shape_error("payload", payload, "a list");
    YAML::Node document(YAML::NodeType::Map);
    document[list_key] = payload;
    return YAML::Dump(document);
}

/// An http provider's `header`: a map of field names to a text or a list of texts. Names and
/// values go into the request as they are, so line breaks are refused.
std::vector<std::pair<std::string, std::string>> parse_headers(const YAML::Node &e) {
    std::vector<std::pair<std::string, std::string>> out;
    YAML::Node map = e["header"];
    if (!map || map.IsNull())
        return out;
    if (!map.IsMap())
        shape_error("header", map, "a map of field names to texts");
    auto safe = [](const std::string &s) {
        return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
    };
    for (auto it = map.begin(); it != map.end(); ++it) {
        YAML::Node name = it->first, values = it->second;
        if (!name.IsScalar() || name.Scalar().empty() || !safe(name.Scalar()))
            shape_error("header", map, "field names without line breaks");
        std::vector<YAML::Node> list;
        if (values.IsSequence()) {
            for (std::size_t i = 0; i < values.size(); ++i)
                list.push_back(values[i]);
        } else if (!values.IsNull()) {
            list.push_back(values);
        }
        for (const auto &v : list) {
            if (!v.IsScalar() || !safe(v.Scalar()))
                shape_error("header", v, "texts without line breaks");
            out.emplace_back(name.Scalar(), v.Scalar());
        }
    }
    return out;
}

ProviderFetch parse_fetch(const YAML::Node &e) {
    ProviderFetch f;
    f.headers = parse_headers(e);
    f.size_limit = static_cast<std::size_t>(get_int(e, "size-limit", 0, 0, INT32_MAX));
    f.proxy = get_string(e, "proxy");
    return f;
}

ProxyProviderConfig parse_proxy_provider(const std::string &name, const YAML::Node &e) {
    if (!e.IsMap())
        shape_error("proxy-providers", e, "a map with type, url and path");
    ProxyProviderConfig p;
    p.name = name;
    p.line = line_of(e);
    p.type = ascii_lower(get_string(e, "type"));
    p.url = get_string(e, "url");
    p.path = get_string(e, "path");
    p.interval = get_int(e, "interval", 0, 0, 1 << 30);
    p.filter = get_string(e, "filter");
    p.exclude_filter = get_string(e, "exclude-filter");
    p.exclude_type = get_string(e, "exclude-type");
    p.fetch = parse_fetch(e);
    if (auto o = e["override"]; o && !o.IsNull()) {
        if (!o.IsMap())
            shape_error("override", o, "a map of proxy keys");
        p.override_keys = YAML::Clone(o);
    }
    if (p.type == "inline")
        p.document = inline_document(e, "proxies");
    if (auto h = e["health-check"]; h && !h.IsNull()) {
        if (!h.IsMap())
            shape_error("health-check", h, "a map with enable, url and interval");
        p.health_check.enable = get_bool(h, "enable", false);
        p.health_check.url = get_string(h, "url");
        p.health_check.interval = get_int(h, "interval", 0, 0, 1 << 30);
        p.health_check.lazy = get_bool(h, "lazy", true);
        p.health_check.timeout_ms = get_int(h, "timeout", 5000, 1, 1 << 30);
        p.health_check.expected_status = get_expected_status(h);
    }
    return p;
}

RuleProviderConfig parse_rule_provider(const std::string &name, const YAML::Node &e) {
    if (!e.IsMap())
        shape_error("rule-providers", e, "a map with type, behavior, url and path");
    RuleProviderConfig r;
    r.name = name;
    r.line = line_of(e);
    r.type = ascii_lower(get_string(e, "type"));
    r.behavior = ascii_lower(get_string(e, "behavior", "classical"));
    r.format = ascii_lower(get_string(e, "format", "yaml"));
    r.url = get_string(e, "url");
    r.path = get_string(e, "path");
    r.interval = get_int(e, "interval", 0, 0, 1 << 30);
    r.fetch = parse_fetch(e);
    if (r.type == "inline") {
        r.format = "yaml"; // the payload is part of this YAML document, whatever `format` says
        r.document = inline_document(e, "payload");
    }
    return r;
}

ProxyConfig parse_proxy_entry(const YAML::Node &e, int line) {
    if (!e.IsMap())
        shape_error("proxies", e, "a map with name and type");
    ProxyConfig pc;
    pc.name = get_string(e, "name");
    pc.type = get_string(e, "type");
    pc.line = line;
    pc.definition = YAML::Dump(e);
    if (pc.name.empty())
        shape_error("proxies", e, "a proxy with a name");
    if (pc.type.empty())
        shape_error("proxies", e, "a proxy with a type");
    return pc;
}

GeoDataConfig parse_geodata(const YAML::Node &root) {
    GeoDataConfig g;
    g.dat_mode = get_bool(root, "geodata-mode", false);
    if (auto urls = root["geox-url"]; urls && !urls.IsNull()) {
        if (!urls.IsMap())
            shape_error("geox-url", urls, "a map with geosite, geoip and mmdb URLs");
        g.geosite_url = get_string(urls, "geosite");
        g.geoip_url = get_string(urls, "geoip");
        g.mmdb_url = get_string(urls, "mmdb");
    }
    // The names another family of cores uses for the same downloads.
    if (g.geosite_url.empty())
        g.geosite_url = get_string(root, "geosite-download-url");
    if (g.mmdb_url.empty())
        g.mmdb_url = get_string(root, "mmdb-download-url");
    g.auto_update = get_bool(root, "geo-auto-update", false);
    g.update_interval_hours = get_int(root, "geo-update-interval", 24, 1, 24 * 365);
    g.geosite_path = get_string(root, "geosite");
    g.mmdb_path = get_string(root, "mmdb");
    return g;
}

/// A list of texts with their lines; a single text counts as a list of one.
std::vector<DnsEntry> get_dns_entries(const YAML::Node &map, const char *key) {
    std::vector<DnsEntry> out;
    YAML::Node n = map[key];
    if (!n || n.IsNull())
        return out;
    if (n.IsScalar()) {
        out.push_back({n.Scalar(), line_of(n)});
        return out;
    }
    if (!n.IsSequence())
        shape_error(key, n, "a list");
    for (const auto &e : n) {
        if (!e.IsScalar())
            shape_error(key, e, "a list of texts");
        out.push_back({e.Scalar(), line_of(e)});
    }
    return out;
}

DnsEntry get_dns_entry(const YAML::Node &map, const char *key, DnsEntry fallback = {}) {
    YAML::Node n = map[key];
    if (!n || n.IsNull())
        return fallback;
    if (!n.IsScalar())
        shape_error(key, n, "a text");
    return {n.Scalar(), line_of(n)};
}

void read_dns_section(const YAML::Node &n, DnsConfig &d) {
    if (!n.IsMap())
        shape_error("dns", n, "a map with enable, nameserver, fallback, ...");
    d.enable = get_bool(n, "enable", false);
    d.listen = get_dns_entry(n, "listen");
    d.ipv6 = get_bool(n, "ipv6", false);
    d.use_hosts = get_bool(n, "use-hosts", true);
    d.default_nameserver = get_dns_entries(n, "default-nameserver");
    d.nameserver = get_dns_entries(n, "nameserver");
    d.fallback = get_dns_entries(n, "fallback");
    d.proxy_server_nameserver = get_dns_entries(n, "proxy-server-nameserver");
    if (auto f = n["fallback-filter"]; f && !f.IsNull()) {
        if (!f.IsMap())
            shape_error("fallback-filter", f, "a map with geoip, geoip-code, ipcidr and domain");
        d.filter_geoip = get_bool(f, "geoip", true);
        d.filter_geoip_code = get_string(f, "geoip-code", "CN");
        d.filter_ipcidr = get_dns_entries(f, "ipcidr");
        d.filter_domain = get_dns_entries(f, "domain");
    }
    if (auto p = n["nameserver-policy"]; p && !p.IsNull()) {
        if (!p.IsMap())
            shape_error("nameserver-policy", p, "a map of domain patterns to servers");
        for (auto it = p.begin(); it != p.end(); ++it) {
            YAML::Node key = it->first, value = it->second;
            if (!key.IsScalar() || key.Scalar().empty())
                shape_error("nameserver-policy", key, "domain patterns as keys");
            std::vector<DnsEntry> servers;
            if (value.IsScalar())
                servers.push_back({value.Scalar(), line_of(value)});
            else if (value.IsSequence())
                for (const auto &e : value) {
                    if (!e.IsScalar())
                        shape_error("nameserver-policy", e, "a server or a list of servers");
                    servers.push_back({e.Scalar(), line_of(e)});
                }
            else
                shape_error("nameserver-policy", value, "a server or a list of servers");
            if (servers.empty())
                shape_error("nameserver-policy", value, "at least one server");
            d.nameserver_policy.emplace_back(DnsEntry{key.Scalar(), line_of(key)},
                                             std::move(servers));
        }
    }
    d.enhanced_mode = get_dns_entry(n, "enhanced-mode", d.enhanced_mode);
    d.fake_ip_range = get_dns_entry(n, "fake-ip-range");
    d.fake_ip_filter = get_dns_entries(n, "fake-ip-filter");
}

/// The `dns` section; a section that cannot be read leaves its reasons in `errors` instead of
/// failing the document.
DnsConfig parse_dns_section(const YAML::Node &n) {
    DnsConfig d;
    if (!n || n.IsNull())
        return d;
    d.present = true;
    d.line = line_of(n);
    try {
        read_dns_section(n, d);
    } catch (const ConfigError &e) {
        d.errors.push_back(e.what());
    } catch (const YAML::Exception &e) {
        d.errors.push_back("invalid config: key 'dns' at line " +
                           std::to_string(e.mark.line + 1) + ": " + e.msg);
    }
    return d;
}

} // namespace

void ConfigParser::resolve_merge_keys(YAML::Node &root) {
    long budget = kMergeBudget;
    resolve(root, budget, 0);
}

/// `split_entries`: the proxy list read apart from `yaml`, whose own `proxies:` is then empty.
static Config parse_config_document(std::string_view yaml,
                                    const std::vector<ProxyListReader::Entry> *split_entries) {
    YAML::Node root;
    try {
        root = YAML::Load(std::string(yaml));
    } catch (const YAML::Exception &e) {
        throw ConfigError("invalid config: YAML error at line " + std::to_string(e.mark.line + 1) +
                          ": " + e.msg);
    }
    if (root.IsNull())
        root = YAML::Node(YAML::NodeType::Map);
    if (!root.IsMap())
        throw ConfigError("invalid config: the document is not a map of settings");
    ConfigParser::resolve_merge_keys(root);

    Config c;
    try {
        c.port = get_int(root, "port", 0);
        c.socks_port = get_int(root, "socks-port", 0);
        c.mixed_port = get_int(root, "mixed-port", 0);
        c.allow_lan = get_bool(root, "allow-lan", false);
        c.bind_address = get_string(root, "bind-address", "*");
        for (const auto &entry : get_string_list(root, "authentication")) {
            auto colon = entry.find(':');
            if (colon == std::string::npos)
                shape_error("authentication", root["authentication"], "entries of user:password");
            c.authentication.push_back({entry.substr(0, colon), entry.substr(colon + 1)});
        }
        for (const auto &entry : get_string_list(root, "skip-auth-prefixes")) {
            auto range = Cidr::parse(entry);
            if (!range)
                shape_error("skip-auth-prefixes", root["skip-auth-prefixes"],
                            "address ranges such as 127.0.0.1/8");
            c.skip_auth_prefixes.push_back(*range);
        }
        if (auto m = root["mode"]; m && !m.IsNull()) {
            auto mode = m.IsScalar() ? parse_mode(m.Scalar()) : std::nullopt;
            if (!mode)
                shape_error("mode", m, "rule, global or direct");
            c.mode = *mode;
        }
        if (auto l = root["log-level"]; l && !l.IsNull()) {
            auto level = l.IsScalar() ? parse_log_level(l.Scalar()) : std::nullopt;
            if (!level)
                shape_error("log-level", l, "silent, error, warning, info or debug");
            c.log_level = *level;
        }
        c.ipv6 = get_bool(root, "ipv6", false);
        c.external_controller = get_string(root, "external-controller");
        c.secret = get_string(root, "secret");
        if (auto cors = root["external-controller-cors"]; cors && !cors.IsNull()) {
            if (!cors.IsMap())
                shape_error("external-controller-cors", cors,
                            "a map with allow-origins and allow-private-network");
            c.cors_allow_origins = get_string_list(cors, "allow-origins");
            c.cors_allow_private_network = get_bool(cors, "allow-private-network", false);
        }

        if (auto h = root["hosts"]; h && !h.IsNull()) {
            if (!h.IsMap())
                shape_error("hosts", h, "a map of host names to addresses");
            for (auto it = h.begin(); it != h.end(); ++it) {
                YAML::Node v = it->second; // a copy: the iterator hands out a temporary
                std::string addr;
                if (v.IsScalar())
                    addr = v.Scalar();
                else if (v.IsSequence() && v.size() > 0 && v[0].IsScalar())
                    addr = v[0].Scalar();
                else
                    shape_error("hosts", v, "an address");
                c.hosts.emplace_back(it->first.as<std::string>(), addr);
            }
        }

        if (auto p = root["proxies"]; p && !p.IsNull()) {
            if (!p.IsSequence())
                shape_error("proxies", p, "a list of proxies");
            for (const auto &e : p)
                c.proxies.push_back(parse_proxy_entry(e, line_of(e)));
        }
        if (split_entries) {
            // Entries read one at a time: a small tree each, freed before the next.
            long budget = kMergeBudget;
            for (const auto &entry : *split_entries) {
                YAML::Node e = YAML::Load(entry.text);
                resolve(e, budget, 1);
                c.proxies.push_back(parse_proxy_entry(e, entry.line));
            }
        }

        if (auto g = root["proxy-groups"]; g && !g.IsNull()) {
            if (!g.IsSequence())
                shape_error("proxy-groups", g, "a list of groups");
            for (const auto &e : g) {
                if (!e.IsMap())
                    shape_error("proxy-groups", e, "a map with name and type");
                GroupConfig gc;
                gc.name = get_string(e, "name");
                gc.type = get_string(e, "type");
                gc.line = line_of(e);
                if (gc.name.empty())
                    shape_error("proxy-groups", e, "a group with a name");
                if (gc.type.empty())
                    shape_error("proxy-groups", e, "a group with a type");
                gc.proxies = get_string_list(e, "proxies");
                gc.use = get_string_list(e, "use");
                bool include_all = get_bool(e, "include-all", false);
                gc.include_all_proxies = include_all || get_bool(e, "include-all-proxies", false);
                gc.include_all_providers =
                    include_all || get_bool(e, "include-all-providers", false);
                gc.filter = get_string(e, "filter");
                gc.exclude_filter = get_string(e, "exclude-filter");
                gc.exclude_type = get_string(e, "exclude-type");
                gc.url = get_string(e, "url");
                gc.interval = get_int(e, "interval", 0, 0, 1 << 30);
                gc.tolerance = get_int(e, "tolerance", 0, 0, 1 << 30);
                gc.timeout_ms = get_int(e, "timeout", 5000, 1, 1 << 30);
                gc.lazy = get_bool(e, "lazy", true);
                gc.expected_status = get_expected_status(e);
                gc.strategy = get_string(e, "strategy");
                c.groups.push_back(std::move(gc));
            }
        }

        c.rules = parse_rule_list(root["rules"], "rules");
        if (auto s = root["sub-rules"]; s && !s.IsNull()) {
            if (!s.IsMap())
                shape_error("sub-rules", s, "a map of names to rule lists");
            for (auto it = s.begin(); it != s.end(); ++it)
                c.sub_rules.emplace_back(it->first.as<std::string>(),
                                         parse_rule_list(it->second, "sub-rules"));
        }
        if (auto n = root["proxy-providers"]; n && !n.IsNull()) {
            if (!n.IsMap())
                shape_error("proxy-providers", n, "a map of providers");
            for (auto it = n.begin(); it != n.end(); ++it)
                c.proxy_providers.push_back(
                    parse_proxy_provider(it->first.as<std::string>(), it->second));
        }
        if (auto n = root["rule-providers"]; n && !n.IsNull()) {
            if (!n.IsMap())
                shape_error("rule-providers", n, "a map of providers");
            for (auto it = n.begin(); it != n.end(); ++it)
                c.rule_providers.push_back(
                    parse_rule_provider(it->first.as<std::string>(), it->second));
        }
        c.external_ui = get_string(root, "external-ui");
        c.geodata = parse_geodata(root);
        c.dns = parse_dns_section(root["dns"]);
    } catch (const YAML::Exception &e) {
        throw ConfigError("invalid config: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
    }
    return c;
}

Config ConfigParser::parse_text(std::string_view yaml) {
    // A subscription's long proxy list is read entry by entry rather than as one tree. A
    // document that fails so is read again whole, so its error names the same line as always.
    if (const auto split = ProxyListReader::split(yaml)) {
        try {
            return parse_config_document(split->rest, &split->entries);
        } catch (const ConfigError &) {
        }
    }
    return parse_config_document(yaml, nullptr);
}

Config ConfigParser::parse_file(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ConfigError("config file not found: " + file.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return parse_text(ss.str());
}

} // namespace core
