#include "dns/upstream_tls.h"

#include "dns/upstream_common.h"
#include "transport/deadline.h"
#include "transport/tls_stream.h"

namespace core {

awaitable<DnsMessage> TlsDnsUpstream::exchange(const DnsMessage &query,
                                               std::chrono::milliseconds timeout) {
    DnsExchangeClock clock(timeout);
    auto tcp = co_await dial_dns_server(spec_, context_, clock.left(spec_.text));
    StreamPtr stream;
    {
        // The handshake is bounded by closing the connection under it.
        Stream *under = tcp.get();
        Deadline handshake_deadline(under->executor(), clock.left(spec_.text),
                                    [under] { under->close(); });
        TlsOptions options;
        options.server_name = spec_.host;
        options.skip_cert_verify = context_.skip_cert_verify;
        try {
            stream = co_await TlsStream::connect(std::move(tcp), options);
        } catch (const std::runtime_error &e) {
            if (handshake_deadline.expired())
                throw dns_timeout_error(spec_.text);
            throw std::runtime_error("DNS server " + spec_.text + ": " + e.what());
        }
    }
    Deadline deadline(stream->executor(), clock.left(spec_.text), [&stream] { stream->close(); });
    DnsMessage sent = query;
    sent.id = dns_random_id();
    DnsMessage answer;
    try {
        answer = co_await dns_stream_exchange(*stream, sent, spec_.text);
    } catch (const DnsFormatError &) {
        throw;
    } catch (const std::runtime_error &) {
        if (deadline.expired())
            throw dns_timeout_error(spec_.text);
        throw;
    }
    stream->close();
    answer.id = query.id;
    co_return answer;
}

} // namespace core
