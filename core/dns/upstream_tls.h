#pragma once
#include "dns/dns_upstream.h"

namespace core {

/// A DNS server spoken to over TLS (RFC 7858): the TCP form inside a TLS session.
class TlsDnsUpstream final : public DnsUpstream {
public:
    TlsDnsUpstream(DnsUpstreamSpec spec, DnsUpstreamContext context)
        : spec_(std::move(spec)), context_(std::move(context)) {}
    awaitable<DnsMessage> exchange(const DnsMessage &query,
                                   std::chrono::milliseconds timeout) override;
    const std::string &describe() const override { return spec_.text; }

private:
    DnsUpstreamSpec spec_;
    DnsUpstreamContext context_;
};

} // namespace core
