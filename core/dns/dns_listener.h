#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>

#include "common/logger.h"
#include "dns/dns_resolver.h"

namespace core {

/// The `dns` section's `listen`: a DNS server on UDP and TCP for the machine (or, with LAN
/// access, the network). A and AAAA questions are answered by the resolver (hosts, cache,
/// servers, with their CNAME chains); other types are passed on to the servers as they are.
/// The resolver is asked for on each query, so a reload's new one serves at once.
class DnsListener : public std::enable_shared_from_this<DnsListener> {
public:
    /// The current configuration's resolver; null when it has none (queries go unanswered).
    using ResolverSource = std::function<std::shared_ptr<DnsResolver>()>;

    /// Binds both sockets on one port (0: a free one). Throws std::runtime_error.
    static std::shared_ptr<DnsListener> open(asio::io_context &io, const asio::ip::address &address,
                                             std::uint16_t port, ResolverSource resolver,
                                             Logger &log);
    void start();
    void stop();
    std::uint16_t port() const { return port_; }
    const asio::ip::address &address() const { return address_; }

    /// What one query gets: a finished reply (empty: none is sent), or the parsed query when
    /// it needs the servers. `limit`: the largest reply the transport takes (512 on UDP);
    /// a larger one goes out truncated (TC) so the client asks again over TCP.
    static std::variant<std::vector<std::uint8_t>, DnsMessage>
    begin(DnsResolver &resolver, std::span<const std::uint8_t> wire, std::size_t limit);
    /// The reply to a query begin() could not answer at once.
    static awaitable<std::vector<std::uint8_t>> finish(std::shared_ptr<DnsResolver> resolver,
                                                       DnsMessage query, std::size_t limit);

private:
    DnsListener(asio::io_context &io, ResolverSource resolver, Logger &log);
    awaitable<void> udp_loop();
    awaitable<void> udp_reply(std::shared_ptr<DnsResolver> resolver, DnsMessage query,
                              asio::ip::udp::endpoint client);
    awaitable<void> accept_loop();
    awaitable<void> tcp_session(tcp::socket socket);

    /// Every socket and session of the server runs here, so the counters need no lock.
    asio::strand<asio::io_context::executor_type> strand_;
    ResolverSource resolver_;
    Logger &log_;
    asio::ip::udp::socket udp_;
    tcp::acceptor acceptor_;
    asio::ip::address address_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopped_{false};
    std::size_t udp_pending_ = 0;  ///< UDP queries waiting for the servers
    std::size_t tcp_sessions_ = 0; ///< open TCP connections
};

} // namespace core
