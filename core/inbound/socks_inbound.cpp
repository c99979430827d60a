/*
 * Serves the SOCKS handshakes and the InboundContext helpers they rely on. serve reads the version
 * byte and hands off to serve5 or serve4, which read the rest of the handshake through the same
 * HandshakeReader. They settle authentication with needs_credentials and check, fill the Metadata,
 * dial through connect and write the protocol's reply. A CONNECT that reached its target is
 * returned so the caller relays it, while a UDP ASSOCIATE is served to its end through
 * UdpAssociation. The shared deadline is cancelled only once the handshake's reply has gone out,
 * so a stalled client is closed by it.
 */
#include "inbound/socks_inbound.h"

#include <algorithm>
#include <array>

#include <openssl/crypto.h>

#include "common/utf8.h"
#include "inbound/udp_association.h"
#include "transport/deadline.h"
#include "transport/socks_address.h"

namespace core {

// No runtime or an empty credentials list lets every client in; otherwise a source contained in
// any of the skip ranges is spared.
bool InboundContext::needs_credentials(const asio::ip::address &source) const {
    auto rt = tunnel.runtime();
    if (!rt || rt->config().authentication.empty())
        return false;
    const auto &skip = rt->config().skip_auth_prefixes;
    return std::none_of(skip.begin(), skip.end(),
                        [&](const Cidr &range) { return range.contains(source); });
}

// A DialError is swallowed because the tunnel has already logged it; any other exception is logged
// with source and target. Both give an empty result, so callers only have to send a failure reply.
awaitable<std::optional<Dialed>> InboundContext::connect(Metadata &md) const {
    try {
        co_return co_await tunnel.connect(md);
    } catch (const DialError &) {
    } catch (const std::exception &e) {
        tunnel.log().error("[" + md.type + "] " + md.source_ip.to_string() + ":" +
                           std::to_string(md.source_port) + " --> " + md.target_with_port() +
                           " failed: " + e.what());
    }
    co_return std::nullopt;
}

// An empty credentials list matches nothing, so it returns false.
bool InboundContext::check(const std::string &user, const std::string &password) const {
    // Compare every entry in constant time so timing does not reveal a near match.
    bool ok = false;
    for (const auto &c : credentials()) {
        // The length test comes first because CRYPTO_memcmp compares exactly the given number of
        // bytes of both buffers.
        bool u = c.user.size() == user.size() &&
                 CRYPTO_memcmp(c.user.data(), user.data(), user.size()) == 0;
        bool p = c.password.size() == password.size() &&
                 CRYPTO_memcmp(c.password.data(), password.data(), password.size()) == 0;
        ok |= u && p;
    }
    return ok;
}

// The version byte is consumed here, so serve5 and serve4 start at the byte after it. Any value
// other than 5 is treated as SOCKS4.
awaitable<std::optional<SocksInbound::Connected>>
SocksInbound::serve(InboundContext &ctx, TcpStream &client, HandshakeReader &reader,
                    Deadline &deadline, Metadata md) {
    std::uint8_t version = 0;
    error_code ec;
    co_await reader.read_exact(&version, 1, ec);
    if (ec)
        co_return std::nullopt;
    if (version == 5) {
        auto connected = co_await serve5(ctx, client, reader, deadline, std::move(md));
        co_return connected;
    }
    auto connected = co_await serve4(ctx, client, reader, deadline, std::move(md));
    co_return connected;
}

awaitable<std::optional<SocksInbound::Connected>>
SocksInbound::serve5(InboundContext &ctx, TcpStream &client, HandshakeReader &reader,
                     Deadline &deadline, Metadata md) {
    error_code ec;
    std::optional<Dialed> dialed;
    bool udp = false;
    // A single-pass loop, so `break` can leave a UDP ASSOCIATE before the dial and reply and still
    // reach the deadline cancel below.
    for (int once = 0; once < 1; ++once) {
        std::uint8_t count = 0;
        co_await reader.read_exact(&count, 1, ec);
        std::array<std::uint8_t, 255> methods{};
        if (!ec && count > 0)
            co_await reader.read_exact(methods.data(), count, ec);
        // A zero method count ends the connection, since no method could be chosen.
        if (ec || count == 0)
            co_return std::nullopt;
        bool need_auth = ctx.needs_credentials(md.source_ip);
        bool offers_none = false, offers_password = false;
        for (int i = 0; i < count; ++i) {
            offers_none |= methods[i] == 0;
            offers_password |= methods[i] == 2;
        }
        // When credentials are needed, only method 2 (user/password) is accepted. Otherwise
        // no-auth is preferred, then password. For example, an offer of {0, 2} gives 2 with auth
        // needed and 0 without; 0xFF ends the connection after the reply.
        std::uint8_t method = need_auth ? (offers_password ? 2 : 0xFF)
                                        : (offers_none       ? 0
                                           : offers_password ? 2
                                                             : 0xFF);
        std::uint8_t choice[2] = {5, method};
        co_await client.write(asio::buffer(choice), ec);
        if (ec || method == 0xFF)
            co_return std::nullopt;
        // Sub-negotiation: version, user length, user, password length, password. A zero length
        // skips its read, and the version byte is checked only after everything has been read.
        if (method == 2) {
            std::uint8_t head[2];
            co_await reader.read_exact(head, sizeof head, ec);
            std::string user(head[1], '\0');
            if (!ec && head[1])
                co_await reader.read_exact(user.data(), user.size(), ec);
            std::uint8_t plen = 0;
            if (!ec)
                co_await reader.read_exact(&plen, 1, ec);
            std::string pass(plen, '\0');
            if (!ec && plen)
                co_await reader.read_exact(pass.data(), pass.size(), ec);
            if (ec || head[0] != 1)
                co_return std::nullopt;
            // A client that picks password when none is required is accepted whatever it sends.
            bool ok = !need_auth || ctx.check(user, pass);
            std::uint8_t status[2] = {1, static_cast<std::uint8_t>(ok ? 0 : 1)};
            co_await client.write(asio::buffer(status), ec);
            if (!ok) {
                ctx.tunnel.log().warn("[Socks5] " + md.source_ip.to_string() +
                                      " authentication failed");
                co_return std::nullopt;
            }
        }
        // Request header: version, command, reserved, address type.
        std::uint8_t req[4];
        co_await reader.read_exact(req, sizeof req, ec);
        if (ec || req[0] != 5)
            co_return std::nullopt;
        std::array<std::uint8_t, 262> addr{};
        addr[0] = req[3];
        // addr holds the type byte, then the address, then two port bytes, the layout
        // SocksAddress::decode reads. A domain of length 11 gives addr_len 14, so 13 bytes (name
        // and port) land at addr[2]. An unknown type reads nothing more and is left to decode.
        std::size_t addr_len = req[3] == 1 ? 4 + 2 : req[3] == 4 ? 16 + 2 : 0;
        if (req[3] == 3) {
            co_await reader.read_exact(&addr[1], 1, ec);
            addr_len = 1 + addr[1] + 2;
            if (!ec)
                co_await reader.read_exact(&addr[2], addr_len - 1, ec);
        } else if (addr_len) {
            co_await reader.read_exact(&addr[1], addr_len, ec);
        }
        if (ec)
            co_return std::nullopt;
        std::size_t consumed = 0;
        auto target = SocksAddress::decode(addr.data(), addr.size(), consumed);
        // Version 5, reply code at index 1, reserved, then an IPv4 address and port of zero.
        std::uint8_t fail_reply[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        if (!target) {
            fail_reply[1] = 8; // address type not supported
            co_await client.write(asio::buffer(fail_reply), ec);
            co_return std::nullopt;
        }
        if (!printable_utf8(target->host)) {
            fail_reply[1] = 1; // general failure: no such name can be resolved or routed
            co_await client.write(asio::buffer(fail_reply), ec);
            co_return std::nullopt;
        }
        // Command 3 is UDP ASSOCIATE and 1 is CONNECT.
        if (req[1] == 3)
            udp = true;
        else if (req[1] != 1) {
            fail_reply[1] = 7; // command not supported (BIND)
            co_await client.write(asio::buffer(fail_reply), ec);
            co_return std::nullopt;
        }
        md.type = "Socks5";
        if (udp)
            break;
        // A literal IP goes to destination_ip, anything else to host. The parse error is cleared
        // because it only means a name was given.
        auto ip = asio::ip::make_address(target->host, ec);
        if (ec)
            md.host = target->host;
        else
            md.destination_ip = ip;
        ec = {};
        md.destination_port = target->port;
        dialed = co_await ctx.connect(md);
        if (!dialed)
            fail_reply[1] = 5; // connection refused
        // An expired deadline has already closed the client, so no reply is written.
        if (deadline.expired())
            co_return std::nullopt;
        if (!dialed) {
            co_await client.write(asio::buffer(fail_reply), ec);
            co_return std::nullopt;
        }
        std::uint8_t ok_reply[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        co_await client.write(asio::buffer(ok_reply), ec);
        if (ec)
            co_return std::nullopt;
    }
    // Cancelled only after the reply, so the relay and the UDP association run without the
    // handshake limit.
    deadline.cancel();
    if (udp) {
        co_await UdpAssociation::serve(ctx, client, std::move(md));
        co_return std::nullopt;
    }
    // Every non-UDP path that reaches here has dialed successfully.
    co_return Connected{std::move(*dialed), std::move(md)};
}

awaitable<std::optional<SocksInbound::Connected>>
SocksInbound::serve4(InboundContext &ctx, TcpStream &client, HandshakeReader &reader,
                     Deadline &deadline, Metadata md) {
    error_code ec;
    std::optional<Dialed> dialed;
    {
        // Command, port (two bytes, big-endian) and IPv4 address; the version was consumed by
        // serve.
        std::uint8_t head[7];
        co_await reader.read_exact(head, sizeof head, ec);
        if (ec)
            co_return std::nullopt;
        // Reads byte by byte up to the NUL. The size test runs before each new byte is used, so at
        // most 255 characters are accepted.
        auto read_cstring = [&](std::string &out) -> awaitable<bool> {
            char c = 0;
            while (true) {
                co_await reader.read_exact(&c, 1, ec);
                if (ec || out.size() > 255)
                    co_return false;
                if (c == 0)
                    co_return true;
                out += c;
            }
        };
        std::string user, host;
        bool user_read = co_await read_cstring(user);
        if (!user_read)
            co_return std::nullopt;
        // An address of 0.0.0.x with x non-zero marks SOCKS4a: a host name follows the user id.
        bool socks4a = head[3] == 0 && head[4] == 0 && head[5] == 0 && head[6] != 0;
        if (socks4a) {
            bool host_read = co_await read_cstring(host);
            if (!host_read)
                co_return std::nullopt;
        }
        // Reply version 0 with code 0x5B (rejected), turned into 0x5A (granted) on success.
        std::uint8_t reply[8] = {0, 0x5B, 0, 0, 0, 0, 0, 0};
        // SOCKS4 carries no password: with authentication on, only clients the config lets
        // skip it come in.
        if (head[0] != 1 || ctx.needs_credentials(md.source_ip) || !printable_utf8(host)) {
            co_await client.write(asio::buffer(reply), ec);
            co_return std::nullopt;
        }
        md.type = "Socks4";
        // For example, bytes 0x1F 0x90 give port 8080.
        md.destination_port = static_cast<std::uint16_t>((head[1] << 8) | head[2]);
        if (socks4a) {
            md.host = host;
        } else {
            asio::ip::address_v4::bytes_type b{head[3], head[4], head[5], head[6]};
            md.destination_ip = asio::ip::address_v4(b);
        }
        // The SOCKS4 user id has been read only to move past it and is not used.
        dialed = co_await ctx.connect(md);
        if (deadline.expired())
            co_return std::nullopt;
        if (dialed)
            reply[1] = 0x5A;
        co_await client.write(asio::buffer(reply), ec);
        if (ec || !dialed)
            co_return std::nullopt;
    }
    deadline.cancel();
    co_return Connected{std::move(*dialed), std::move(md)};
}

} // namespace core
