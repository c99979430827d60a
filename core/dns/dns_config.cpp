/*
 * Turns a parsed dns section into DnsSettings, checking each value and collecting one message per
 * bad entry instead of stopping at the first. Server lists go through dns_config_servers, which
 * sorts each entry into a usable address, a skipped notice for kinds this core cannot use, or an
 * error; domain patterns are checked by adding them to a DomainPatterns used only for that.
 * read_dns_settings returns settings only when no error was found; skipped entries are reported in
 * the settings and never fail them.
 */
#include "dns/dns_config.h"

#include "common/ascii.h"
#include "common/parse_int.h"
#include "dns/domain_patterns.h"

namespace core {

namespace {

// Common prefix of every error, naming the key as dns.<key> and the line it came from.
std::string dns_config_where(const char *key, int line) {
    return "invalid config: key 'dns." + std::string(key) + "' at line " + std::to_string(line) +
           ": ";
}

/// Kinds of server documents write that this core cannot speak: the system's own servers
/// (`system`, `dhcp://en0`) and DNS over QUIC or HTTP/3. Documents list them beside servers it
/// can use, so such an entry is skipped with a notice instead of turning the section off.
bool dns_config_unusable_kind(std::string_view text) {
    std::string lower = ascii_lower(std::string(ascii_trim(text)));
    return lower == "system" || lower.starts_with("system://") || lower.starts_with("dhcp://") ||
           lower.starts_with("quic://") || lower.starts_with("h3://");
}

std::vector<DnsServerAddress> dns_config_servers(const char *key,
                                                const std::vector<DnsEntry> &entries,
                                                std::vector<std::string> &errors,
                                                std::vector<std::string> &skipped) {
    std::vector<DnsServerAddress> out;
    for (const auto &e : entries) {
        std::string why;
        // Parsing comes first: an entry that parses is used even if it matches an unusable kind;
        // only failed entries are split into skipped notices and errors, both carrying
        // parse_dns_upstream's reason.
        if (auto spec = parse_dns_upstream(ascii_trim(e.text), why))
            out.push_back(std::move(*spec));
        else if (dns_config_unusable_kind(e.text))
            skipped.push_back("dns." + std::string(key) + " at line " + std::to_string(e.line) +
                              ": '" + e.text + "' is skipped: " + why);
        else
            errors.push_back(dns_config_where(key, e.line) + "'" + e.text +
                             "' is not a DNS server: " + why);
    }
    return out;
}

/// "host:port", "[v6]:port" or ":port" (every address).
std::optional<std::pair<asio::ip::address, std::uint16_t>>
dns_config_listen(std::string_view text) {
    // The last colon splits host from port, so "[::1]:53" keeps its whole address; the brackets
    // are removed only when both are present.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view host = text.substr(0, colon);
    auto port = parse_int<std::uint16_t>(text.substr(colon + 1));
    if (!port)
        return std::nullopt;
    if (host.starts_with("[") && host.ends_with("]"))
        host = host.substr(1, host.size() - 2);
    if (host.empty() || host == "*")
        return std::pair{asio::ip::address(asio::ip::address_v4::any()), *port};
    error_code ec;
    auto ip = asio::ip::make_address(std::string(host), ec);
    if (ec)
        return std::nullopt;
    return std::pair{ip, *port};
}

} // namespace

std::optional<DnsSettings> read_dns_settings(const DnsConfig &c, std::vector<std::string> &errors) {
    // errors is overwritten with the reader's own errors; when the section is absent, already has
    // errors or is disabled, nothing else is checked and those are all the caller gets.
    errors = c.errors;
    if (!c.present || !errors.empty() || !c.enable)
        return std::nullopt;
    DnsSettings s;
    s.ipv6 = c.ipv6;
    s.use_hosts = c.use_hosts;
    // An empty listen leaves s.listen unset; a text that does not parse also leaves it unset and
    // adds an error.
    if (!c.listen.text.empty()) {
        s.listen = dns_config_listen(ascii_trim(c.listen.text));
        if (!s.listen)
            errors.push_back(dns_config_where("listen", c.listen.line) + "'" + c.listen.text +
                             "' is not an address with a port (127.0.0.1:1053, 0.0.0.0:53)");
    }
    s.default_nameserver = dns_config_servers("default-nameserver", c.default_nameserver, errors, s.skipped);
    // default-nameserver entries must be address literals, checked by parsing each usable server's
    // host with make_address.
    for (std::size_t i = 0; i < s.default_nameserver.size(); ++i) {
        error_code ec;
        asio::ip::make_address(s.default_nameserver[i].host, ec);
        if (ec)
            errors.push_back(dns_config_where("default-nameserver", c.default_nameserver[i].line) +
                             "'" + c.default_nameserver[i].text +
                             "' names its server; only addresses can be used here, since these "
                             "servers find the addresses of the others");
    }
    s.nameserver = dns_config_servers("nameserver", c.nameserver, errors, s.skipped);
    // A missing list is an error; a list that yielded no servers adds this message only while
    // errors is still empty, so entries that were all skipped get it, while rejected entries
    // already have their own.
    if (c.nameserver.empty())
        errors.push_back(dns_config_where("nameserver", c.line) +
                         "at least one server is needed when the section is enabled");
    else if (s.nameserver.empty() && errors.empty())
        errors.push_back(dns_config_where("nameserver", c.line) +
                         "none of its servers can be used by this core");
    s.fallback = dns_config_servers("fallback", c.fallback, errors, s.skipped);
    s.proxy_server_nameserver =
        dns_config_servers("proxy-server-nameserver", c.proxy_server_nameserver, errors, s.skipped);

    s.filter_geoip = c.filter_geoip;
    s.filter_geoip_code = c.filter_geoip_code;
    // Country codes are kept in ASCII upper case, so "cn" and "CN" match alike.
    for (auto &ch : s.filter_geoip_code)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    for (const auto &e : c.filter_ipcidr) {
        // Each range is stored parsed; a bad one is reported and left out while the others are
        // kept.
        if (auto range = Cidr::parse(ascii_trim(e.text)))
            s.filter_ipcidr.push_back(*range);
        else
            errors.push_back(dns_config_where("fallback-filter.ipcidr", e.line) + "'" + e.text +
                             "' is not an address range such as 240.0.0.0/4");
    }
    // Patterns are added here only to get add's verdict and error text; what check gathers is
    // never read.
    DomainPatterns check;
    for (const auto &e : c.filter_domain) {
        std::string why;
        if (check.add(e.text, 0, why))
            s.filter_domain.push_back(e.text);
        else
            errors.push_back(dns_config_where("fallback-filter.domain", e.line) + why);
    }
    for (const auto &[key, servers] : c.nameserver_policy) {
        DnsSettings::Policy policy;
        policy.line = key.line;
        // Servers are read before the rule-set check, so bad servers under a skipped rule-set key
        // are still reported.
        policy.servers = dns_config_servers("nameserver-policy", servers, errors, s.skipped);
        // A rule-set key names a rule provider's list, which this section cannot reach; and a
        // policy whose servers were all skipped leaves its names to the nameservers.
        if (ascii_lower(std::string(ascii_trim(key.text))).starts_with("rule-set:")) {
            s.skipped.push_back("dns.nameserver-policy at line " + std::to_string(key.line) +
                                ": '" + key.text +
                                "' is skipped: rule-set keys are not supported");
            continue;
        }
        // An empty server list passes this test, so such a policy is still added, with no servers.
        if (policy.servers.empty() && !servers.empty())
            continue;
        // "a.com,b.com" gives both names the same servers.
        std::string_view rest = key.text;
        // Each trimmed piece becomes its own policy with a copy of the servers: "a.com, b.com"
        // yields two entries, and a piece that check rejects is reported while the rest are still
        // added.
        while (!rest.empty()) {
            auto comma = rest.find(',');
            std::string_view one = ascii_trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            std::string why;
            if (!check.add(one, 0, why)) {
                errors.push_back(dns_config_where("nameserver-policy", key.line) + why);
                continue;
            }
            policy.pattern = std::string(one);
            s.nameserver_policy.push_back(policy);
        }
    }

    // Matched case-insensitively after trimming; empty, normal and redir-host all leave fake_ip
    // false.
    std::string mode = ascii_lower(std::string(ascii_trim(c.enhanced_mode.text)));
    if (mode == "fake-ip")
        s.fake_ip = true;
    else if (mode != "redir-host" && mode != "normal" && !mode.empty())
        errors.push_back(dns_config_where("enhanced-mode", c.enhanced_mode.line) + "'" +
                         c.enhanced_mode.text + "' is not redir-host or fake-ip");
    if (!c.fake_ip_range.text.empty()) {
        // Validated by parsing but stored as its trimmed text.
        if (Cidr::parse(ascii_trim(c.fake_ip_range.text)))
            s.fake_ip_range = std::string(ascii_trim(c.fake_ip_range.text));
        else
            errors.push_back(dns_config_where("fake-ip-range", c.fake_ip_range.line) + "'" +
                             c.fake_ip_range.text +
                             "' is not an address range such as "
                             "198.18.0.1/16");
    }
    // fake-ip-filter entries are copied as written.
    for (const auto &e : c.fake_ip_filter)
        s.fake_ip_filter.push_back(e.text);
    // Settings come back only when every check above passed; skipped notices alone never cause a
    // nullopt.
    if (!errors.empty())
        return std::nullopt;
    return s;
}

} // namespace core
