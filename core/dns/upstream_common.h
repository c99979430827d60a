#pragma once
// What the upstream kinds share: reaching the server, the deadline of one exchange, checking
// that an answer belongs to the query, and the length-prefixed exchange over a stream.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dns/dns_upstream.h"

namespace core {

/// The end of one exchange; each step gets what is left of it.
class DnsExchangeClock {
public:
    explicit DnsExchangeClock(std::chrono::milliseconds timeout)
        : until_(std::chrono::steady_clock::now() + timeout) {}
    /// What is left, at least 1 ms; throws the timeout error when nothing is.
    std::chrono::milliseconds left(const std::string &server) const;

private:
    std::chrono::steady_clock::time_point until_;
};

/// The error every upstream throws when its time ran out.
std::runtime_error dns_timeout_error(const std::string &server);

/// A random message id: the query goes out with it instead of the caller's, so an answer
/// cannot be guessed from the caller's ids.
std::uint16_t dns_random_id();

/// True when `answer` is the answer to `sent`: a response with its id and its question (a
/// failure code without a question counts too: some servers drop it from FORMERR answers).
bool dns_answer_matches(const DnsMessage &sent, const DnsMessage &answer);

/// The server's addresses: a literal as it is, a name through the bootstrap resolver (the
/// system's only when there is none). Throws std::runtime_error.
awaitable<std::vector<asio::ip::address>> resolve_dns_server(const DnsServerAddress &spec,
                                                             const DnsUpstreamContext &context);

/// A TCP stream to the server: through its policy when it has one (the policy's outbound
/// resolves the name), otherwise directly to its addresses in turn. Throws
/// std::runtime_error with the reason.
awaitable<StreamPtr> dial_dns_server(const DnsServerAddress &spec,
                                     const DnsUpstreamContext &context,
                                     std::chrono::milliseconds timeout);

/// Sends `sent` over `stream` with the two-byte length prefix (RFC 1035 4.2.2) and reads the
/// answer. The caller bounds it in time (closing the stream). Throws std::runtime_error;
/// DnsFormatError for an answer that is no DNS.
awaitable<DnsMessage> dns_stream_exchange(Stream &stream, const DnsMessage &sent,
                                          const std::string &server);

/// Opens a connection to the server within the given time.
using DnsStreamOpener = std::function<awaitable<StreamPtr>(std::chrono::milliseconds)>;

/// One exchange in the TCP form on a connection `open` makes for it (closed afterwards):
/// `query` sent with a random id; the answer carries the caller's id. Throws as
/// DnsUpstream::exchange.
awaitable<DnsMessage> dns_framed_exchange(const DnsServerAddress &spec, const DnsMessage &query,
                                          std::chrono::milliseconds timeout,
                                          const DnsStreamOpener &open);

/// The plain TCP exchange (tcp upstreams; udp ones for truncated answers and through a
/// policy).
awaitable<DnsMessage> dns_exchange_over_tcp(const DnsServerAddress &spec,
                                            const DnsUpstreamContext &context,
                                            const DnsMessage &query,
                                            std::chrono::milliseconds timeout);

/// A TLS session with the server (name checked and sent as SNI, or the address checked),
/// offering `alpn`. Throws std::runtime_error; the timeout error when time ran out.
awaitable<StreamPtr> open_dns_tls(const DnsServerAddress &spec, const DnsUpstreamContext &context,
                                  std::vector<std::string> alpn,
                                  std::chrono::milliseconds timeout);

} // namespace core
