#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/asio.h"
#include "dns/dns_message.h"
#include "transport/stream.h"

namespace core {

/// One configured DNS server: `udp://` (or a bare address), `tcp://`, `tls://` (DNS over TLS),
/// `https://` (DNS over HTTPS), with an optional port, path (https) and `#Policy` suffix
/// (also `#proxy=Policy`; options joined to it by '&', such as `h3=true`, are not used).
struct DnsServerAddress {
    enum class Scheme { Udp, Tcp, Tls, Https };
    Scheme scheme = Scheme::Udp;
    std::string host;   ///< a name or a literal address (IPv6 without brackets)
    std::uint16_t port = 53;
    std::string path;   ///< https only, "/dns-query" when the text gives none
    std::string policy; ///< the outbound to reach the server through; empty: directly
    std::string text;   ///< as written, for logs and errors
};

/// Parses one upstream as written in the `dns` section; nullopt with `error` set when it is
/// not one (unknown scheme, bad port, empty host).
std::optional<DnsServerAddress> parse_dns_upstream(std::string_view text, std::string &error);

/// Opens a TCP stream to host:port the way an upstream must be reached: directly, or through
/// its policy's outbound. Throws std::runtime_error with the reason.
using DnsStreamDialer = std::function<awaitable<StreamPtr>(
    const std::string &host, std::uint16_t port, std::chrono::milliseconds timeout)>;
/// Resolves an upstream's own server name (from `default-nameserver`). Throws when it cannot.
using DnsBootstrap =
    std::function<awaitable<std::vector<asio::ip::address>>(const std::string &name)>;

/// What an upstream needs from its surroundings.
struct DnsUpstreamContext {
    /// Empty: connect directly (through `bootstrap` for names).
    DnsStreamDialer dial_through_policy;
    DnsBootstrap bootstrap;
    /// tls and https: accept any certificate. Off by default; for a server whose
    /// self-signed certificate is trusted by other means (as `skip-cert-verify` on a node).
    bool skip_cert_verify = false;
};

/// A DNS server the resolver asks. Lookups on several I/O threads call one at once: each
/// exchange opens sockets of its own on the caller's executor and shares nothing else.
class DnsUpstream {
public:
    virtual ~DnsUpstream() = default;
    /// Sends `query` and returns the server's answer to it (id and question checked). Throws
    /// std::runtime_error (timeout, network, DnsFormatError for a malformed answer).
    virtual awaitable<DnsMessage> exchange(const DnsMessage &query,
                                           std::chrono::milliseconds timeout) = 0;
    /// The upstream as written, for logs ("tls://dns.example:853").
    virtual const std::string &describe() const = 0;
};

using DnsUpstreamPtr = std::shared_ptr<DnsUpstream>;

DnsUpstreamPtr make_dns_upstream(const DnsServerAddress &spec, DnsUpstreamContext context);

} // namespace core
