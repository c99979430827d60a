#include "dns/upstream_kinds.h"

#include "dns/upstream_common.h"

namespace core {

awaitable<DnsMessage> TcpDnsUpstream::exchange(const DnsMessage &query,
                                               std::chrono::milliseconds timeout) {
    co_return co_await dns_exchange_over_tcp(spec_, context_, query, timeout);
}

} // namespace core
