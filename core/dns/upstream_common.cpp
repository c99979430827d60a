/*
 * Holds the helpers that the upstream kinds share: a per-exchange deadline clock, random query
 * ids, matching an answer to its query, resolving and dialing the server, and the two-byte
 * length-framed exchange. dns_exchange_over_tcp wraps dial_dns_server in an opener and passes it
 * to dns_framed_exchange. That function spends one timeout across opening and exchanging, bounds
 * the exchange with a Deadline that closes the stream, and swaps the query id for a random one and
 * back. open_dns_tls bounds the TLS handshake with the same clock-and-deadline pattern. Failures
 * surface as std::runtime_error, as DnsFormatError for bodies that do not parse, or as the timeout
 * error once a deadline has fired.
 */
#include "dns/upstream_common.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "common/ascii.h"
#include "transport/deadline.h"
#include "transport/host_resolver.h"
#include "transport/tcp_stream.h"
#include "transport/tls_stream.h"

namespace core {

// Every call measures against the same end point, so all steps share one budget. The floor of 1 ms
// means a step never receives a zero timeout while any time is left.
std::chrono::milliseconds DnsExchangeClock::left(const std::string &server) const {
    auto now = std::chrono::steady_clock::now();
    if (now >= until_)
        throw dns_timeout_error(server);
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(until_ - now));
}

std::runtime_error dns_timeout_error(const std::string &server) {
    return std::runtime_error("DNS server " + server + " did not answer in time");
}

// RAND_bytes returns 1 on success; any other result throws instead of sending a predictable id.
std::uint16_t dns_random_id() {
    std::uint16_t id = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&id), sizeof id) != 1)
        throw std::runtime_error("no random bytes for a DNS query id");
    return id;
}

bool dns_answer_matches(const DnsMessage &sent, const DnsMessage &answer) {
    if (!answer.is_response() || answer.id != sent.id)
        return false;
    // A question-less answer is accepted only with an rcode other than NoError; a NoError answer
    // must repeat every question in order.
    if (answer.questions.empty())
        return answer.rcode() != dns_rcode::NoError;
    if (answer.questions.size() != sent.questions.size())
        return false;
    for (std::size_t i = 0; i < sent.questions.size(); ++i) {
        const auto &a = answer.questions[i];
        const auto &q = sent.questions[i];
        // Names come out of the parser in lower case; the query may have been built by hand.
        std::string_view asked = q.name;
        if (!asked.empty() && asked.back() == '.')
            asked.remove_suffix(1);
        if (a.type != q.type || a.qclass != q.qclass || a.name != ascii_lower(std::string(asked)))
            return false;
    }
    return true;
}

awaitable<std::vector<asio::ip::address>> resolve_dns_server(const DnsServerAddress &spec,
                                                             const DnsUpstreamContext &context) {
    error_code not_literal;
    // A literal address skips all resolution; only names go to the bootstrap resolver or the
    // system resolver.
    auto literal = asio::ip::make_address(spec.host, not_literal);
    if (!not_literal)
        co_return std::vector{literal};
    // An empty bootstrap result is an error here; it does not fall back to the system resolver.
    if (context.bootstrap) {
        auto addresses = co_await context.bootstrap(spec.host);
        if (addresses.empty())
            throw std::runtime_error("cannot resolve DNS server " + spec.host +
                                     ": the default nameservers gave no address");
        co_return addresses;
    }
    HostResolver system_resolver;
    co_return co_await system_resolver.resolve(spec.host);
}

awaitable<StreamPtr> dial_dns_server(const DnsServerAddress &spec,
                                     const DnsUpstreamContext &context,
                                     std::chrono::milliseconds timeout) {
    // With a policy dialer the host name is handed over unresolved, and no local lookup happens.
    if (context.dial_through_policy)
        co_return co_await context.dial_through_policy(spec.host, spec.port, timeout);
    auto addresses = co_await resolve_dns_server(spec, context);
    std::string last_error;
    HostResolver literal_only; // every address below is a literal: no lookup happens
    // The addresses are tried in order, and each attempt gets the full `timeout` passed in. The
    // first connection that succeeds is returned.
    for (const auto &address : addresses) {
        try {
            auto socket = co_await connect_tcp(literal_only, address.to_string(), spec.port,
                                               timeout);
            co_return std::make_unique<TcpStream>(std::move(socket));
        } catch (const std::runtime_error &e) {
            last_error = e.what();
        }
    }
    // Only the last failure's message is reported.
    throw std::runtime_error(last_error);
}

awaitable<DnsMessage> dns_stream_exchange(Stream &stream, const DnsMessage &sent,
                                          const std::string &server) {
    auto wire = serialize_dns_message(sent);
    // The prefix is two bytes, so a query that serializes to more than 65535 bytes cannot be
    // framed.
    if (wire.size() > 0xFFFF)
        throw std::runtime_error("DNS query too large for " + server);
    std::vector<std::uint8_t> framed;
    framed.reserve(2 + wire.size());
    // The length goes out big-endian: a 300-byte query gets the prefix 0x01 0x2C.
    framed.push_back(static_cast<std::uint8_t>(wire.size() >> 8));
    framed.push_back(static_cast<std::uint8_t>(wire.size()));
    framed.insert(framed.end(), wire.begin(), wire.end());
    error_code ec;
    co_await stream.write(asio::buffer(framed), ec);
    if (ec)
        throw std::runtime_error("sending to DNS server " + server + " failed: " + ec.message());
    std::uint8_t length[2];
    co_await read_exact(stream, asio::buffer(length), ec);
    if (ec)
        throw std::runtime_error("DNS server " + server + " closed without an answer: " +
                                 ec.message());
    // The answer length is read big-endian in the same way, so 0x01 0x2C reads a 300-byte body.
    std::vector<std::uint8_t> body(static_cast<std::size_t>(length[0] << 8 | length[1]));
    co_await read_exact(stream, asio::buffer(body), ec);
    if (ec)
        throw std::runtime_error("DNS server " + server + " cut its answer short: " +
                                 ec.message());
    DnsMessage answer;
    try {
        // A parse failure is rethrown as DnsFormatError with the server named, so callers can
        // still tell a malformed answer apart from a transport failure.
        answer = parse_dns_message(body);
    } catch (const DnsFormatError &e) {
        throw DnsFormatError("malformed answer from DNS server " + server + ": " + e.what());
    }
    // One query per connection: anything else on it is the server's fault, not a stray packet.
    if (!dns_answer_matches(sent, answer))
        throw std::runtime_error("DNS server " + server + " answered another question");
    co_return answer;
}

awaitable<DnsMessage> dns_framed_exchange(const DnsServerAddress &spec, const DnsMessage &query,
                                          std::chrono::milliseconds timeout,
                                          const DnsStreamOpener &open) {
    // One clock covers both opening and exchanging: the opener gets what is left at the start, and
    // the deadline gets whatever remains after the connection is open.
    DnsExchangeClock clock(timeout);
    auto stream = co_await open(clock.left(spec.text));
    // When it fires, the Deadline closes the stream, which makes the pending read or write fail.
    // The catch below uses expired() to turn that failure into the timeout error. The deadline is
    // declared after `stream`, so it is destroyed first.
    Deadline deadline(stream->executor(), clock.left(spec.text), [&stream] { stream->close(); });
    DnsMessage sent = query;
    sent.id = dns_random_id();
    DnsMessage answer;
    try {
        answer = co_await dns_stream_exchange(*stream, sent, spec.text);
    } catch (const DnsFormatError &) {
        throw;
    } catch (const std::runtime_error &) {
        if (deadline.expired())
            throw dns_timeout_error(spec.text);
        throw;
    }
    // Cancelling first keeps the deadline from firing on a stream that has already finished its
    // exchange.
    deadline.cancel();
    stream->close();
    // The wire carried the random id, so the caller's id is written back before returning.
    answer.id = query.id;
    co_return answer;
}

awaitable<DnsMessage> dns_exchange_over_tcp(const DnsServerAddress &spec,
                                            const DnsUpstreamContext &context,
                                            const DnsMessage &query,
                                            std::chrono::milliseconds timeout) {
    // The opener captures spec and context by reference; they outlive it because
    // dns_framed_exchange is awaited within this frame.
    const DnsStreamOpener open = [&spec, &context](std::chrono::milliseconds left) {
        return dial_dns_server(spec, context, left);
    };
    co_return co_await dns_framed_exchange(spec, query, timeout, open);
}

awaitable<StreamPtr> open_dns_tls(const DnsServerAddress &spec, const DnsUpstreamContext &context,
                                  std::vector<std::string> alpn,
                                  std::chrono::milliseconds timeout) {
    DnsExchangeClock clock(timeout);
    auto tcp = co_await dial_dns_server(spec, context, clock.left(spec.text));
    // The handshake is bounded by closing the connection under it.
    Stream *under = tcp.get();
    Deadline deadline(under->executor(), clock.left(spec.text), [under] { under->close(); });
    TlsOptions options;
    options.server_name = spec.host;
    options.skip_cert_verify = context.skip_cert_verify;
    options.alpn = std::move(alpn);
    try {
        co_return co_await TlsStream::connect(std::move(tcp), options);
    } catch (const std::runtime_error &e) {
        // A failure after expiry is reported as the timeout error; any other failure gets the
        // server's text as a prefix.
        if (deadline.expired())
            throw dns_timeout_error(spec.text);
        throw std::runtime_error("DNS server " + spec.text + ": " + e.what());
    }
}

} // namespace core
