/*
 * Dials through a SOCKS5 server. negotiate sends the greeting, offering user name and password
 * besides no authentication when a user name is configured, and runs the user name/password
 * subnegotiation if the server picks it; request then sends a command with an address and returns
 * the bound address of the reply. TCP dials run CONNECT on the dialed stream. UDP dials open their
 * own control connection, run UDP ASSOCIATE on it under the connect timeout, and wrap a UDP socket
 * connected to the relay in Socks5PacketConn, which adds and strips each datagram's header and
 * address.
 */
#include "outbound/socks5_proxy.h"

#include <array>
#include <cstring>

#include <boost/asio/ip/udp.hpp>

#include "transport/deadline.h"
#include "transport/socks_address.h"
#include "transport/tcp_stream.h"

namespace core {

awaitable<void> Socks5Proxy::negotiate(Stream &stream) {
    error_code ec;
    auto fail = [&](const std::string &why) { return DialError(name() + ": " + why); };
    // Greeting: version 5, the number of methods, then the methods (0 no authentication, 2 user
    // name and password).
    bool auth = !options().username.empty();
    std::vector<std::uint8_t> greeting =
        auth ? std::vector<std::uint8_t>{5, 2, 0, 2} : std::vector<std::uint8_t>{5, 1, 0};
    co_await stream.write(asio::buffer(greeting), ec);
    std::uint8_t reply[2];
    if (!ec)
        co_await read_exact(stream, asio::buffer(reply), ec);
    if (ec)
        throw fail("SOCKS5 greeting failed: " + ec.message());
    if (reply[0] != 5)
        throw fail("not a SOCKS5 server");
    // The server picked method 2. It is refused when we did not offer it, or when a name or
    // password exceeds the one-byte length fields.
    if (reply[1] == 2) {
        const auto &u = options().username;
        const auto &p = options().password;
        if (!auth || u.size() > 255 || p.size() > 255)
            throw fail("server requires a user name and password");
        // Subnegotiation version 1, then the user name and the password, each behind its one-byte
        // length.
        std::vector<std::uint8_t> msg{1, static_cast<std::uint8_t>(u.size())};
        msg.insert(msg.end(), u.begin(), u.end());
        msg.push_back(static_cast<std::uint8_t>(p.size()));
        msg.insert(msg.end(), p.begin(), p.end());
        co_await stream.write(asio::buffer(msg), ec);
        if (!ec)
            co_await read_exact(stream, asio::buffer(reply), ec);
        if (ec)
            throw fail("SOCKS5 authentication failed: " + ec.message());
        // Only the status byte is checked; any non-zero status is a refusal.
        if (reply[1] != 0)
            throw fail("SOCKS5 authentication rejected");
    } else if (reply[1] != 0) {
        throw fail("SOCKS5 server accepts none of our authentication methods");
    }
}

awaitable<SocksAddress> Socks5Proxy::request(Stream &stream, std::uint8_t command,
                                             const SocksAddress &target) {
    error_code ec;
    auto fail = [&](const std::string &why) { return DialError(name() + ": " + why); };
    // Version 5, the command (1 CONNECT, 3 UDP ASSOCIATE), a reserved zero, then the address in
    // SOCKS form.
    std::vector<std::uint8_t> req{5, command, 0};
    auto addr = target.encode();
    req.insert(req.end(), addr.begin(), addr.end());
    co_await stream.write(asio::buffer(req), ec);
    // 262 bytes fits the longest reply: version, reply code, reserved, address type, a length
    // byte, 255 name bytes and a two-byte port.
    std::array<std::uint8_t, 262> head{};
    if (!ec)
        co_await read_exact(stream, asio::buffer(head.data(), 5), ec);
    if (ec)
        throw fail("SOCKS5 request failed: " + ec.message());
    if (head[1] != 0)
        throw fail("SOCKS5 request refused (code " + std::to_string(head[1]) + ")");
    // The bound address: its length depends on ATYP (head[3]); head[4] is its first byte.
    std::size_t rest = head[3] == 1 ? 4 - 1 + 2 : head[3] == 4 ? 16 - 1 + 2 : head[4] + 2;
    // For example IPv4 reads 4 - 1 + 2 = 5 more bytes (three address bytes and the port), IPv6
    // reads 17, and a 10-byte domain reads 12.
    co_await read_exact(stream, asio::buffer(head.data() + 5, rest), ec);
    if (ec)
        throw fail("SOCKS5 request failed: " + ec.message());
    std::size_t used = 0;
    // Decoded from the address type byte: 2 + rest covers the type, the byte at head[4] and
    // everything read after it.
    auto bound = SocksAddress::decode(head.data() + 3, 2 + rest, used);
    if (!bound)
        throw fail("SOCKS5 reply carries a bad address");
    co_return *bound;
}

awaitable<StreamPtr> Socks5Proxy::protocol_handshake(StreamPtr stream, const Metadata &md) {
    co_await negotiate(*stream);
    // Named, not a temporary: g++ 12 mishandles temporaries bound to coroutine parameters.
    const SocksAddress target{md.target(), md.destination_port};
    // The bound address of the CONNECT reply is not needed and is dropped.
    co_await request(*stream, 1, target);
    co_return stream;
}

namespace {
/// Datagrams through a SOCKS5 UDP relay; the TCP control connection keeps it open.
class Socks5PacketConn final : public PacketConn {
public:
    Socks5PacketConn(StreamPtr control, asio::ip::udp::socket socket)
        : control_(std::move(control)), socket_(std::move(socket)) {}
    awaitable<void> send_to(const SocksAddress &target, asio::const_buffer data,
                            error_code &ec) override {
        // Reused: it keeps the room of the largest datagram sent so far.
        outgoing_.resize(3 + SocksAddress::max_encoded_size + data.size());
        // The request header: two reserved zero bytes and fragment number 0, followed by the
        // address and the data.
        outgoing_[0] = outgoing_[1] = outgoing_[2] = 0;
        std::size_t header = target.encode_to(outgoing_.data() + 3);
        std::memcpy(outgoing_.data() + 3 + header, data.data(), data.size());
        ec = {};
        // The socket is connected to the relay, so each call sends exactly one datagram there.
        co_await socket_.async_send(asio::buffer(outgoing_.data(), 3 + header + data.size()),
                                    ec_awaitable(ec));
    }
    awaitable<std::size_t> receive_from(asio::mutable_buffer buffer, SocksAddress &from,
                                        error_code &ec) override {
        while (true) {
            ec = {};
            // packet_ is 65536 bytes, room for any UDP datagram, so no datagram is cut short on
            // receipt.
            std::size_t n = co_await socket_.async_receive(asio::buffer(packet_), ec_awaitable(ec));
            if (ec)
                co_return 0;
            std::size_t used = 0;
            // n < 4 also drops datagrams too short to hold the header and an address type byte.
            if (n < 4 || packet_[2] != 0)
                continue; // fragments are not supported: drop
            auto addr = SocksAddress::decode(packet_.data() + 3, n - 3, used);
            if (!addr)
                continue;
            std::size_t payload = n - 3 - used;
            // A caller buffer shorter than the payload gets its front part; the rest of that
            // datagram is lost.
            std::size_t take = std::min(payload, buffer.size());
            std::memcpy(buffer.data(), packet_.data() + 3 + used, take);
            from = *addr;
            co_return take;
        }
    }
    // Closing the control connection also ends the association on the server, as SOCKS5 ties a UDP
    // relay to its TCP connection.
    void close() override {
        error_code ignored;
        socket_.close(ignored);
        control_->close();
    }

private:
    StreamPtr control_;
    asio::ip::udp::socket socket_;
    std::array<std::uint8_t, 65536> packet_{};
    std::vector<std::uint8_t> outgoing_;
};
} // namespace

awaitable<PacketConnPtr> Socks5Proxy::dial_udp(const Metadata &, const DialContext &ctx,
                                               std::vector<std::string> &chain) {
    require_udp(udp_);
    auto ex = co_await asio::this_coro::executor;
    // A separate TCP connection from any stream dial; the packet conn keeps it for its whole life.
    StreamPtr control;
    asio::ip::address server_ip;
    try {
        auto socket = co_await connect_tcp(ctx.resolver.servers(), options().server,
                                           options().port, ctx.connect_timeout);
        // The server's actual address, used below when the reply names no usable relay address.
        server_ip = socket.remote_endpoint().address();
        control = std::make_unique<TcpStream>(std::move(socket));
    } catch (const std::exception &e) {
        throw DialError(name() + ": " + e.what());
    }
    Stream *raw = control.get();
    // If ctx.connect_timeout passes first, the lambda closes the control stream, so the pending
    // handshake read fails and the dial throws.
    Deadline deadline(ex, ctx.connect_timeout, [raw] { raw->close(); });
    co_await negotiate(*control);
    const SocksAddress any{"0.0.0.0", 0};
    auto relay = co_await request(*control, 3, any);
    error_code ec;
    auto relay_ip = asio::ip::make_address(relay.host, ec);
    // A reply naming a host that is not an IP address, or the unspecified address, means the
    // server's own address; the reply's port is kept either way.
    if (ec || relay_ip.is_unspecified())
        relay_ip = server_ip;
    asio::ip::udp::socket socket(ex);
    socket.open(relay_ip.is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
    if (!ec)
        socket.connect(asio::ip::udp::endpoint(relay_ip, relay.port), ec);
    if (ec)
        throw DialError(name() + ": UDP relay: " + ec.message());
    // The node joins the chain only once the relay socket is connected.
    chain.push_back(name());
    co_return std::make_unique<Socks5PacketConn>(std::move(control), std::move(socket));
}

} // namespace core
