/*
 * Opens connections from this machine itself. dial resolves the target, connects a TCP socket and
 * wraps it as a stream. dial_udp hands out a DirectPacketConn that sends every datagram from one
 * dual-stack UDP socket and caches the last resolved name. For a client on another machine, both
 * paths refuse names that resolve to loopback or unspecified addresses. Runtime and system errors
 * raised while setting up are rethrown as DialError.
 */
#include "outbound/direct_proxy.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "transport/tcp_stream.h"

namespace core {

awaitable<StreamPtr> DirectProxy::dial(const Metadata &md, const DialContext &ctx,
                                       std::vector<std::string> &chain) {
    try {
        // A literal address in the metadata wins over the host name, and connect_tcp gets it as
        // text either way.
        std::string target = md.destination_ip ? md.destination_ip->to_string() : md.host;
        if (ctx.lan_client && !md.destination_ip)
            for (const auto &ip : co_await ctx.resolver.resolve(md.host))
                if (ip.is_loopback() || ip.is_unspecified())
                    throw DialError(md.host + " resolves to a loopback address, which clients "
                                              "on other machines may not reach");
        auto socket =
            co_await connect_tcp(ctx.resolver, target, md.destination_port, ctx.connect_timeout);
        // The name is appended only after the connect succeeded, so a failed dial leaves `chain`
        // as it was.
        chain.push_back(name());
        co_return std::make_unique<TcpStream>(std::move(socket));
    } catch (const std::runtime_error &e) {
        // DialError is itself a runtime_error, so the refusal above is caught here too and
        // rethrown with the same message.
        throw DialError(e.what());
    }
}

namespace {
/// Sends straight to each target from one dual-stack socket.
class DirectPacketConn final : public PacketConn {
public:
    // open, set_option and bind throw std::system_error on failure, and dial_udp turns that into
    // DialError.
    DirectPacketConn(asio::any_io_executor ex, const HostResolver &resolver, bool lan_client)
        : socket_(ex), resolver_(resolver), lan_client_(lan_client) {
        socket_.open(asio::ip::udp::v6());
        // With v6_only off, the one IPv6 socket also reaches IPv4 targets, provided they are given
        // as v4-mapped addresses (see below).
        socket_.set_option(asio::ip::v6_only(false));
        socket_.bind(asio::ip::udp::endpoint(asio::ip::udp::v6(), 0));
    }
    awaitable<void> send_to(const SocksAddress &target, asio::const_buffer data,
                            error_code &ec) override {
        // Cleared first so that a send to the cached target reports only the send's own result.
        ec = {};
        // A flow sends to one target again and again: its name is resolved once, not once
        // per datagram (each would take the shared name cache's lock and copy its answer).
        if (target.host != resolved_host_) {
            try {
                // Only the first resolved address is used, and any exception from resolving
                // becomes host_not_found.
                auto ip = (co_await resolver_.resolve(target.host)).front();
                if (lan_client_ && (ip.is_loopback() || ip.is_unspecified())) {
                    // The cache is not updated on refusal, so each later datagram to that name
                    // resolves and is refused again.
                    ec = asio::error::access_denied;
                    co_return;
                }
                resolved_ip_ =
                    ip.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, ip.to_v4()) : ip;
                // One entry only: sends alternating between targets A and B resolve every time.
                resolved_host_ = target.host;
            } catch (const std::exception &) {
                ec = asio::error::host_not_found;
                co_return;
            }
        }
        co_await socket_.async_send_to(data, asio::ip::udp::endpoint(resolved_ip_, target.port),
                                       ec_awaitable(ec));
    }
    awaitable<std::size_t> receive_from(asio::mutable_buffer buffer, SocksAddress &from,
                                        error_code &ec) override {
        ec = {};
        asio::ip::udp::endpoint sender;
        std::size_t n = co_await socket_.async_receive_from(buffer, sender, ec_awaitable(ec));
        auto ip = sender.address();
        if (ip.is_v6() && ip.to_v6().is_v4_mapped())
            ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
        from = SocksAddress{ip.to_string(), sender.port()};
        co_return n;
    }
    void close() override {
        // Close errors are discarded, so close never throws.
        error_code ignored;
        socket_.close(ignored);
    }

private:
    asio::ip::udp::socket socket_;
    const HostResolver &resolver_;
    std::string resolved_host_; ///< the last target's name (or literal) and its address
    asio::ip::address resolved_ip_;
    bool lan_client_; ///< the client is on another machine: no loopback targets
};
} // namespace

// The metadata is not needed, because one socket serves any target given to send_to.
awaitable<PacketConnPtr> DirectProxy::dial_udp(const Metadata &, const DialContext &ctx,
                                               std::vector<std::string> &chain) {
    try {
        auto conn =
            std::make_unique<DirectPacketConn>(co_await asio::this_coro::executor, ctx.resolver,
                                               ctx.lan_client);
        chain.push_back(name());
        co_return conn;
    } catch (const std::system_error &e) {
        throw DialError(std::string("UDP socket: ") + e.what());
    }
}

} // namespace core
