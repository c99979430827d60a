#include "inbound/udp_association.h"

#include <array>
#include <map>

#include <boost/asio/ip/udp.hpp>

#include "common/task_join.h"
#include "outbound/packet_conn.h"

namespace core {

namespace {
using udp = asio::ip::udp;

struct Session {
    PacketConnPtr conn;
    std::shared_ptr<TrackedConnection> tracked;
    bool failed = false;
};

struct Association {
    explicit Association(asio::any_io_executor ex) : socket(ex) {}
    udp::socket socket;
    std::optional<udp::endpoint> client;
    std::map<std::string, std::shared_ptr<Session>> sessions;
    bool closed = false;
};

/// Datagrams coming back from a destination go to the client with a SOCKS5 UDP header.
awaitable<void> pump_back(std::shared_ptr<Association> assoc, std::shared_ptr<Session> session,
                          ConnectionTracker &tracker) {
    // The payload lands behind room for the SOCKS5 UDP header, which goes in front of it.
    constexpr std::size_t room = 3 + SocksAddress::max_encoded_size;
    std::array<std::uint8_t, 65536> buffer;
    while (!assoc->closed) {
        SocksAddress from;
        error_code ec;
        std::size_t n = co_await session->conn->receive_from(
            asio::buffer(buffer.data() + room, buffer.size() - room), from, ec);
        if (ec)
            break;
        std::array<std::uint8_t, SocksAddress::max_encoded_size> header;
        std::size_t header_size = from.encode_to(header.data());
        std::size_t start = room - 3 - header_size;
        buffer[start] = buffer[start + 1] = buffer[start + 2] = 0;
        std::copy_n(header.begin(), header_size, buffer.begin() + start + 3);
        if (!assoc->client)
            continue;
        tracker.add_download(*session->tracked, n);
        co_await assoc->socket.async_send_to(asio::buffer(buffer.data() + start, room - start + n),
                                             *assoc->client, ec_awaitable(ec));
    }
    session->failed = true;
}
} // namespace

awaitable<void> UdpAssociation::serve(InboundContext &ctx, TcpStream &control, Metadata md) {
    auto ex = control.executor();
    auto assoc = std::make_shared<Association>(ex);
    error_code ec;
    auto local = control.socket().local_endpoint(ec).address();
    assoc->socket.open(local.is_v4() ? udp::v4() : udp::v6(), ec);
    if (!ec)
        assoc->socket.bind(udp::endpoint(local, 0), ec);
    std::uint8_t fail_reply[10] = {5, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    if (ec) {
        co_await control.write(asio::buffer(fail_reply), ec);
        co_return;
    }
    std::array<std::uint8_t, 3 + SocksAddress::max_encoded_size> reply{5, 0, 0};
    std::size_t bound =
        SocksAddress{local.to_string(), assoc->socket.local_endpoint().port()}.encode_to(
            reply.data() + 3);
    co_await control.write(asio::buffer(reply.data(), 3 + bound), ec);
    if (ec)
        co_return;

    // The association lives as long as its TCP connection.
    TaskJoin watcher(ex, ctx.tunnel.log(), "[Socks5 UDP] association watcher stopped: ");
    watcher.spawn([&control, assoc]() -> awaitable<void> {
        std::array<char, 512> sink;
        error_code rec;
        while (!rec)
            co_await control.read_some(asio::buffer(sink), rec);
        assoc->closed = true;
        error_code ignored;
        assoc->socket.close(ignored);
    });

    auto &tracker = ctx.tunnel.tracker();
    std::array<std::uint8_t, 65536> packet;
    while (!assoc->closed) {
        udp::endpoint sender;
        std::size_t n = co_await assoc->socket.async_receive_from(asio::buffer(packet), sender,
                                                                  ec_awaitable(ec));
        if (ec)
            break;
        auto sender_ip = sender.address();
        if (sender_ip.is_v6() && sender_ip.to_v6().is_v4_mapped())
            sender_ip = asio::ip::make_address_v4(asio::ip::v4_mapped, sender_ip.to_v6());
        if (sender_ip != md.source_ip)
            continue; // only the client that asked may use this port
        if (n < 4 || packet[0] != 0 || packet[1] != 0 || packet[2] != 0)
            continue; // fragmented or malformed: dropped, as RFC 1928 allows
        std::size_t used = 0;
        auto target = SocksAddress::decode(packet.data() + 3, n - 3, used);
        if (!target)
            continue;
        assoc->client = sender;
        std::string key = target->host + ":" + std::to_string(target->port);
        auto &session = assoc->sessions[key];
        if (session && session->failed) {
            tracker.remove(session->tracked->id);
            session.reset();
        }
        if (!session) {
            Metadata umd = md;
            umd.network = Network::Udp;
            umd.type = "Socks5";
            umd.source_port = sender.port();
            auto ip = asio::ip::make_address(target->host, ec);
            umd.host = ec ? target->host : std::string();
            umd.destination_ip.reset();
            if (!ec)
                umd.destination_ip = ip;
            umd.destination_port = target->port;
            auto rt = ctx.tunnel.runtime();
            if (!rt)
                break;
            auto s = std::make_shared<Session>();
            try {
                auto route = co_await rt->route(umd);
                auto dctx = rt->dial_context();
                std::vector<std::string> chains;
                s->conn = co_await route.proxy->dial_udp(umd, dctx, chains);
                PacketConn *raw = s->conn.get();
                std::weak_ptr<Session> weak = s;
                s->tracked = tracker.add(umd, chains, route.match.rule, route.match.rule_payload,
                                         [ex, weak, raw] {
                                             asio::post(ex, [weak, raw] {
                                                 if (weak.lock())
                                                     raw->close();
                                             });
                                         });
                ctx.tunnel.log().info("[Socks5 UDP] " + umd.source_ip.to_string() + " --> " + key +
                                      " using " + (chains.empty() ? "" : chains.front()));
            } catch (const std::exception &e) {
                ctx.tunnel.log().warn("[Socks5 UDP] --> " + key + " failed: " + e.what());
                assoc->sessions.erase(key);
                continue;
            }
            session = s;
            asio::co_spawn(ex, pump_back(assoc, s, tracker),
                           LogFailure(ctx.tunnel.log(), "[Socks5 UDP] " + key + " stopped: "));
        }
        tracker.add_upload(*session->tracked, n - 3 - used);
        co_await session->conn->send_to(*target,
                                        asio::buffer(packet.data() + 3 + used, n - 3 - used), ec);
    }
    assoc->closed = true;
    assoc->socket.close(ec);
    for (auto &[key, s] : assoc->sessions) {
        if (!s)
            continue;
        s->conn->close();
        tracker.remove(s->tracked->id);
    }
    control.close();
    // The watcher ends once the control connection is closed.
    co_await watcher.wait();
}

} // namespace core
