#include "dns/upstream_kinds.h"

#include "dns/upstream_common.h"

namespace core {

awaitable<DnsMessage> TlsDnsUpstream::exchange(const DnsMessage &query,
                                               std::chrono::milliseconds timeout) {
    const DnsStreamOpener open = [this](std::chrono::milliseconds left) {
        return open_dns_tls(spec_, context_, {}, left);
    };
    co_return co_await dns_framed_exchange(spec_, query, timeout, open);
}

} // namespace core
