/*
 * Decides whether a client on another machine may reach its target. Loopback or unspecified
 * sources count as local. For other clients, refusal rejects names ending in localhost,
 * destinations that map to loopback or the unspecified address, and the core's listening or
 * controller ports on one of this machine's interface addresses. Unresolved destinations pass.
 */
#include "tunnel/lan_guard.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include "common/ascii.h"
#include "common/parse_int.h"

namespace core {

namespace {
bool lan_guard_is_own_address(const asio::ip::address &ip) {
    // Stops at the first matching interface; if the list cannot be read, the address counts as not
    // ours. IPv4 is compared in host order after ntohl.
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool own = false;
    for (auto *a = list; a && !own; a = a->ifa_next) {
        if (!a->ifa_addr)
            continue;
        if (a->ifa_addr->sa_family == AF_INET && ip.is_v4()) {
            auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
            own = ntohl(in->sin_addr.s_addr) == ip.to_v4().to_uint();
        } else if (a->ifa_addr->sa_family == AF_INET6 && ip.is_v6()) {
            auto *in6 = reinterpret_cast<const sockaddr_in6 *>(a->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::copy_n(in6->sin6_addr.s6_addr, 16, bytes.begin());
            own = asio::ip::address_v6(bytes) == ip.to_v6();
        }
    }
    freeifaddrs(list);
    return own;
}

bool lan_guard_is_core_port(std::uint16_t port, const Config &config) {
    if (port == 0)
        return false;
    if (port == config.port || port == config.socks_port || port == config.mixed_port)
        return true;
    auto colon = config.external_controller.rfind(':');
    return colon != std::string::npos &&
           parse_int(std::string_view(config.external_controller).substr(colon + 1), 1, 65535) ==
               port;
}
} // namespace

bool LanGuard::from_lan(const Metadata &md) {
    const auto &ip = md.source_ip;
    if (ip.is_unspecified() || ip.is_loopback())
        return false;
    return !(ip.is_v6() && ip.to_v6().is_v4_mapped() &&
             asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6()).is_loopback());
}

bool LanGuard::reaches_loopback(const asio::ip::address &ip) {
    if (ip.is_loopback() || ip.is_unspecified()) // 0.0.0.0 connects to this machine too
        return true;
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
        return reaches_loopback(asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6()));
    return false;
}

std::string LanGuard::refusal(const Metadata &md, const Config &config) {
    auto host = ascii_lower(md.host);
    // ".localhost" is 10 characters, so a size above 10 requires a label in front, as in
    // "a.localhost".
    if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost")))
        return "clients on other machines may not reach this machine's loopback services";
    if (!md.destination_ip)
        return {};
    if (reaches_loopback(*md.destination_ip))
        return "clients on other machines may not reach this machine's loopback services";
    // The cheap port test runs first, so the interface list is read only when the port matches.
    if (lan_guard_is_core_port(md.destination_port, config) &&
        lan_guard_is_own_address(*md.destination_ip))
        return "clients on other machines may not reach the core's own ports";
    return {};
}

} // namespace core
