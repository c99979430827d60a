#pragma once
#include "dns/dns_upstream.h"

namespace core {

/// A DNS server spoken to over TCP, two-byte length before each message.
class TcpDnsUpstream final : public DnsUpstream {
public:
    TcpDnsUpstream(DnsUpstreamSpec spec, DnsUpstreamContext context)
        : spec_(std::move(spec)), context_(std::move(context)) {}
    awaitable<DnsMessage> exchange(const DnsMessage &query,
                                   std::chrono::milliseconds timeout) override;
    const std::string &describe() const override { return spec_.text; }

private:
    DnsUpstreamSpec spec_;
    DnsUpstreamContext context_;
};

} // namespace core
