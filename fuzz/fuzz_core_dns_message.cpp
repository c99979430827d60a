// Any bytes as a DNS message (what an upstream or a local client may send). The parser either
// refuses them with a DnsFormatError or gives a message the writer can put back on the wire;
// that wire form must read back as the same message, and its answers' addresses and TTL must
// be computable.
#include <cstddef>
#include <cstdint>
#include <span>

#include "dns/dns_message.h"

namespace {
bool same_records(const std::vector<core::DnsRecord> &a, const std::vector<core::DnsRecord> &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].rclass != b[i].rclass ||
            a[i].ttl != b[i].ttl || a[i].data != b[i].data)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    core::DnsMessage message;
    try {
        message = core::parse_dns_message(std::span(data, size));
    } catch (const core::DnsFormatError &) {
        return 0;
    }
    (void)core::dns_answer_addresses(message);
    (void)core::dns_min_ttl(message);
    // Every name the parser gave is one the writer accepts, and the round trip keeps it all.
    auto wire = core::serialize_dns_message(message);
    auto again = core::parse_dns_message(wire);
    if (again.id != message.id || again.flags != message.flags ||
        again.questions.size() != message.questions.size() ||
        !same_records(again.answers, message.answers) ||
        !same_records(again.authority, message.authority) ||
        !same_records(again.additional, message.additional))
        __builtin_trap();
    for (std::size_t i = 0; i < message.questions.size(); ++i)
        if (again.questions[i].name != message.questions[i].name ||
            again.questions[i].type != message.questions[i].type)
            __builtin_trap();
    return 0;
}
