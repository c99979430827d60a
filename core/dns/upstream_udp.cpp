#include "dns/upstream_kinds.h"

#include <boost/asio/ip/udp.hpp>

#include "dns/upstream_common.h"
#include "transport/deadline.h"

namespace core {

namespace {
/// Room for any datagram: servers answer EDNS queries with more than 512 bytes.
constexpr std::size_t kDnsUdpReceiveSize = 65535;
} // namespace

awaitable<DnsMessage> UdpDnsUpstream::exchange(const DnsMessage &query,
                                               std::chrono::milliseconds timeout) {
    // Through a policy the server is reached over a proxied TCP stream (DNS over TCP):
    // proxies carry UDP unevenly, and every DNS server also answers over TCP.
    if (context_.dial_through_policy)
        co_return co_await dns_exchange_over_tcp(spec_, context_, query, timeout);

    DnsExchangeClock clock(timeout);
    auto addresses = co_await resolve_dns_server(spec_, context_);
    asio::ip::udp::endpoint server(addresses.front(), spec_.port);

    DnsMessage sent = query;
    sent.id = dns_random_id();
    auto wire = serialize_dns_message(sent);

    // A socket per exchange, so each one has a port of its own the system picked at random.
    // Connected: the kernel drops datagrams from any other address.
    auto executor = co_await asio::this_coro::executor;
    asio::ip::udp::socket socket(executor);
    error_code ec;
    socket.open(server.protocol(), ec);
    if (!ec)
        socket.connect(server, ec);
    if (ec)
        throw std::runtime_error("DNS server " + spec_.text + ": " + ec.message());

    Deadline deadline(executor, clock.left(spec_.text), [&socket] {
        error_code ignored;
        socket.close(ignored);
    });
    co_await socket.async_send(asio::buffer(wire), ec_awaitable(ec));
    if (ec && !deadline.expired())
        throw std::runtime_error("sending to DNS server " + spec_.text + " failed: " +
                                 ec.message());

    std::vector<std::uint8_t> buffer(kDnsUdpReceiveSize);
    while (true) {
        std::size_t size =
            co_await socket.async_receive(asio::buffer(buffer), ec_awaitable(ec));
        if (deadline.expired())
            throw dns_timeout_error(spec_.text);
        if (ec)
            throw std::runtime_error("DNS server " + spec_.text + ": " + ec.message());
        std::span<const std::uint8_t> datagram(buffer.data(), size);
        DnsMessage answer;
        try {
            answer = parse_dns_message(datagram);
        } catch (const DnsFormatError &e) {
            // Garbage with our id is the server's answer; anything else may be a stray or
            // forged datagram, and the real answer can still come.
            if (size >= 2 && (datagram[0] << 8 | datagram[1]) == sent.id)
                throw DnsFormatError("malformed answer from DNS server " + spec_.text + ": " +
                                     e.what());
            continue;
        }
        if (!dns_answer_matches(sent, answer))
            continue;
        if (answer.truncated()) {
            deadline.cancel();
            socket.close(ec);
            co_return co_await dns_exchange_over_tcp(spec_, context_, query,
                                                     clock.left(spec_.text));
        }
        answer.id = query.id;
        co_return answer;
    }
}

} // namespace core
