#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/cidr.h"
#include "config/config.h"
#include "dns/dns_upstream.h"

namespace core {

/// The `dns` section with its meanings checked: what the resolver and the local DNS server
/// are built from.
struct DnsSettings {
    /// `listen`: where the local DNS server answers (UDP and TCP); none when not given.
    std::optional<std::pair<asio::ip::address, std::uint16_t>> listen;
    bool ipv6 = false;
    bool use_hosts = true;
    std::vector<DnsServerAddress> default_nameserver; ///< literal addresses only
    std::vector<DnsServerAddress> nameserver;
    std::vector<DnsServerAddress> fallback;
    std::vector<DnsServerAddress> proxy_server_nameserver;
    bool filter_geoip = true;
    std::string filter_geoip_code = "CN";
    std::vector<Cidr> filter_ipcidr;
    std::vector<std::string> filter_domain;
    struct Policy {
        std::string pattern;
        int line = 0;
        std::vector<DnsServerAddress> servers;
    };
    std::vector<Policy> nameserver_policy;
    /// `enhanced-mode: fake-ip`, kept for a TUN inbound; names are answered with real
    /// addresses meanwhile.
    bool fake_ip = false;
    std::string fake_ip_range = "198.18.0.1/16";
    std::vector<std::string> fake_ip_filter;
    /// Entries left out because this core cannot use them (`system`, `dhcp://`, QUIC,
    /// `rule-set:` policies), each with its key and line, for the log.
    std::vector<std::string> skipped;
};

/// The settings of an enabled section; nullopt when it is absent, disabled or wrong, with
/// each fault in `errors` (key and line).
std::optional<DnsSettings> read_dns_settings(const DnsConfig &config,
                                             std::vector<std::string> &errors);

} // namespace core
