/*
 * Turns a DNS server string from the configuration into a DnsServerAddress, then builds the
 * upstream object that matches it. parse_dns_upstream trims the text and cuts off a policy after
 * '#', which dns_read_fragment reads. It then picks a scheme and its default port, keeps a path
 * only for https, and hands the remaining authority to dns_split_authority for the host and port.
 * Failures return nullopt, with `error` holding a message that names the whole trimmed text.
 * make_dns_upstream maps each of the four schemes to its upstream class and passes the context
 * along.
 */
#include <algorithm>
#include <stdexcept>

#include "common/ascii.h"
#include "common/parse_int.h"
#include "dns/upstream_kinds.h"

namespace core {

namespace {

// Host names are lower-cased before this check, so only lower-case letters need to pass; label
// lengths and dot placement are not checked here.
bool dns_host_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

/// Splits "host", "host:port", "[v6]:port" or a bare IPv6 address; false with `error` set.
bool dns_split_authority(std::string_view authority, std::string &host,
                         std::optional<std::uint16_t> &port, std::string &error) {
    // port_text stays empty when no port is written, and the scheme's default port then stays in
    // place.
    std::string_view port_text;
    bool bracketed = false;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) {
            error = "missing ']' after the IPv6 address";
            return false;
        }
        // substr(1, close - 1) takes what lies between the brackets, so "[]:53" gives an empty
        // host, which is rejected below.
        host = std::string(authority.substr(1, close - 1));
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                error = "unexpected text after ']'";
                return false;
            }
            port_text = after.substr(1);
            if (port_text.empty()) {
                error = "empty port";
                return false;
            }
        }
        bracketed = true;
    } else if (std::count(authority.begin(), authority.end(), ':') > 1) {
        host = std::string(authority); // a bare IPv6 address, no port
        bracketed = true;
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = std::string(authority.substr(0, colon));
        port_text = authority.substr(colon + 1);
        if (port_text.empty()) {
            error = "empty port";
            return false;
        }
    } else {
        host = std::string(authority);
    }
    if (host.empty()) {
        error = "no server address";
        return false;
    }
    // Storing to_string() keeps the canonical form, so "[0:0::1]" becomes "::1"; the https
    // authority later puts brackets back around any host that has a colon.
    if (bracketed) {
        error_code ec;
        auto address = asio::ip::make_address_v6(host, ec);
        if (ec) {
            error = "'" + host + "' is not an IPv6 address";
            return false;
        }
        host = address.to_string();
    } else {
        host = ascii_lower(std::move(host));
        if (!std::all_of(host.begin(), host.end(), dns_host_name_char)) {
            error = "'" + host + "' is not a host name or address";
            return false;
        }
    }
    if (!port_text.empty()) {
        // Ports outside 1 to 65535 fail, so "host:0" and "host:70000" are both rejected.
        port = parse_int<std::uint16_t>(port_text, 1, 65535);
        if (!port) {
            error = "bad port '" + std::string(port_text) + "'";
            return false;
        }
    }
    return true;
}

/// Options documents write after '#', joined by '&'. Only `proxy` is used; the others
/// (HTTP/3, a network interface, client subnets, ...) are accepted and left aside: queries
/// go out as the scheme says, over the default route.
bool dns_known_fragment_option(std::string_view key) {
    // The caller lower-cases the key before asking, so "Proxy=X" and "PROXY=X" count as known.
    for (std::string_view known : {"proxy", "h3", "interface", "skip-cert-verify", "ecs",
                                   "ecs-override", "disable-ipv4", "disable-ipv6"})
        if (key == known)
            return true;
    return false;
}

/// The policy in the text after '#': either a name as it stands ("Proxy", "HK&SG"), or a
/// list of options joined by '&' with the name bare or as `proxy=Name`
/// ("DNS&h3=true", "interface=eth0&proxy=Proxy"). False with `error` for two names.
bool dns_read_fragment(std::string_view fragment, std::string &policy, std::string &error) {
    std::vector<std::string_view> pieces;
    // Splits at every '&' and keeps empty pieces: "a&&b" gives "a", "" and "b".
    for (std::size_t at = 0;;) {
        auto amp = fragment.find('&', at);
        pieces.push_back(fragment.substr(at, amp == std::string_view::npos ? amp : amp - at));
        if (amp == std::string_view::npos)
            break;
        at = amp + 1;
    }
    // The fragment is read as an option list only when some piece has '=' and a known key;
    // otherwise the whole text, '&' included, is one name, so "HK&SG" stays a single policy.
    bool options = std::any_of(pieces.begin(), pieces.end(), [](std::string_view piece) {
        auto eq = piece.find('=');
        return eq != std::string_view::npos &&
               dns_known_fragment_option(ascii_lower(std::string(piece.substr(0, eq))));
    });
    if (!options) {
        policy = std::string(fragment);
        return true;
    }
    // A bare piece is a name and "proxy=X" gives X; every other key=value piece, known or not, is
    // skipped. For example, "DNS&h3=true" yields "DNS".
    for (auto piece : pieces) {
        auto eq = piece.find('=');
        std::string_view name;
        if (eq == std::string_view::npos)
            name = piece;
        else if (ascii_lower(std::string(piece.substr(0, eq))) == "proxy")
            name = piece.substr(eq + 1);
        if (name.empty())
            continue;
        // A second name fails: "A&proxy=B" reports both "A" and "B".
        if (!policy.empty()) {
            error = "two policies after '#' ('" + policy + "' and '" + std::string(name) + "')";
            return false;
        }
        policy = std::string(name);
    }
    return true;
}

} // namespace

std::optional<DnsServerAddress> parse_dns_upstream(std::string_view text, std::string &error) {
    error.clear();
    DnsServerAddress spec;
    // spec.text holds the trimmed input and labels the server in every error message built here.
    spec.text = std::string(ascii_trim(text));
    auto fail = [&](const std::string &why) -> std::optional<DnsServerAddress> {
        error = "DNS server '" + spec.text + "': " + why;
        return std::nullopt;
    };
    std::string_view rest = spec.text;
    if (rest.empty()) {
        error = "empty DNS server";
        return std::nullopt;
    }
    // The fragment is cut off before the scheme is read, so the first '#' anywhere ends the
    // address part.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        auto fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
        if (fragment.empty())
            return fail("no policy name after '#'");
        // fail builds its full message before assigning it, so passing `error` itself keeps the
        // fragment's reason in the new text.
        if (!dns_read_fragment(fragment, spec.policy, error))
            return fail(error);
    }
    // Without "://" the text is a plain UDP server, except for the word "system" in any case.
    std::string scheme = "udp";
    if (auto sep = rest.find("://"); sep != std::string_view::npos) {
        scheme = ascii_lower(std::string(rest.substr(0, sep)));
        rest = rest.substr(sep + 3);
    } else if (ascii_lower(std::string(rest)) == "system") {
        scheme = "system";
    }
    // The defaults are 53 for udp and tcp, 853 for tls and 443 for https; a port written in the
    // authority replaces them at the end.
    if (scheme == "udp") {
        spec.scheme = DnsServerAddress::Scheme::Udp;
        spec.port = 53;
    } else if (scheme == "tcp") {
        spec.scheme = DnsServerAddress::Scheme::Tcp;
        spec.port = 53;
    } else if (scheme == "tls") {
        spec.scheme = DnsServerAddress::Scheme::Tls;
        spec.port = 853;
    } else if (scheme == "https") {
        spec.scheme = DnsServerAddress::Scheme::Https;
        spec.port = 443;
    } else if (scheme == "dhcp" || scheme == "system") {
        return fail("'" + scheme + "' servers are not supported (write the server's address)");
    } else if (scheme == "quic" || scheme == "h3") {
        return fail("DNS over QUIC and HTTP/3 are not supported");
    } else {
        return fail("unknown scheme '" + scheme + "' (udp, tcp, tls or https)");
    }

    std::string_view authority = rest;
    if (spec.scheme == DnsServerAddress::Scheme::Https) {
        auto slash = rest.find('/');
        authority = rest.substr(0, slash);
        spec.path = slash == std::string_view::npos ? "/dns-query" : std::string(rest.substr(slash));
        if (spec.path == "/")
            spec.path = "/dns-query";
    } else {
        if (authority.ends_with('/'))
            authority.remove_suffix(1);
        if (authority.find('/') != std::string_view::npos)
            return fail("only https servers take a path");
    }
    if (authority.find('@') != std::string_view::npos)
        return fail("a user name is not allowed");
    std::string why;
    std::optional<std::uint16_t> port;
    if (!dns_split_authority(authority, spec.host, port, why))
        return fail(why);
    if (port)
        spec.port = *port;
    return spec;
}

// Each scheme maps to exactly one class; the throw runs only for an enum value outside the four
// cases.
DnsUpstreamPtr make_dns_upstream(const DnsServerAddress &spec, DnsUpstreamContext context) {
    switch (spec.scheme) {
    case DnsServerAddress::Scheme::Udp:
        return std::make_shared<UdpDnsUpstream>(spec, std::move(context));
    case DnsServerAddress::Scheme::Tcp:
        return std::make_shared<TcpDnsUpstream>(spec, std::move(context));
    case DnsServerAddress::Scheme::Tls:
        return std::make_shared<TlsDnsUpstream>(spec, std::move(context));
    case DnsServerAddress::Scheme::Https:
        return std::make_shared<HttpsDnsUpstream>(spec, std::move(context));
    }
    throw std::invalid_argument("unknown DNS upstream kind");
}

} // namespace core
