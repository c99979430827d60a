#pragma once
#include "dns/dns_upstream.h"

namespace core {

/// What every kind of server shares: where it is, how to reach it, its name in logs.
class AddressedDnsUpstream : public DnsUpstream {
public:
    AddressedDnsUpstream(DnsServerAddress spec, DnsUpstreamContext context)
        : spec_(std::move(spec)), context_(std::move(context)) {}
    const std::string &describe() const override { return spec_.text; }

protected:
    DnsServerAddress spec_;
    DnsUpstreamContext context_;
};

/// A DNS server spoken to over plain UDP (with TCP for truncated answers).
class UdpDnsUpstream final : public AddressedDnsUpstream {
public:
    using AddressedDnsUpstream::AddressedDnsUpstream;
    awaitable<DnsMessage> exchange(const DnsMessage &query,
                                   std::chrono::milliseconds timeout) override;
};

/// A DNS server spoken to over TCP, two-byte length before each message.
class TcpDnsUpstream final : public AddressedDnsUpstream {
public:
    using AddressedDnsUpstream::AddressedDnsUpstream;
    awaitable<DnsMessage> exchange(const DnsMessage &query,
                                   std::chrono::milliseconds timeout) override;
};

/// A DNS server spoken to over TLS (RFC 7858): the TCP form inside a TLS session.
class TlsDnsUpstream final : public AddressedDnsUpstream {
public:
    using AddressedDnsUpstream::AddressedDnsUpstream;
    awaitable<DnsMessage> exchange(const DnsMessage &query,
                                   std::chrono::milliseconds timeout) override;
};

/// A DNS server spoken to over HTTPS (RFC 8484): one POST of application/dns-message per query.
class HttpsDnsUpstream final : public AddressedDnsUpstream {
public:
    using AddressedDnsUpstream::AddressedDnsUpstream;
    awaitable<DnsMessage> exchange(const DnsMessage &query,
                                   std::chrono::milliseconds timeout) override;
};

} // namespace core
