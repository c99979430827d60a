/*
 * Serves a SOCKS5 UDP ASSOCIATE. It binds a UDP socket on the control connection's local address,
 * reports its port to the client, then relays datagrams. Each client datagram goes to a
 * per-destination Session keyed by "host:port", which is routed, dialed and registered with the
 * ConnectionTracker on first use; a pump_back coroutine per session sends answers back with a
 * SOCKS5 header. An Association shared by all of these coroutines holds the socket, the session
 * map and a closed flag that ends their loops. A watcher ends the association when the control TCP
 * connection closes, and a sweep timer drops idle sessions.
 */
#include "inbound/udp_association.h"

#include <array>
#include <map>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/task_join.h"
#include "outbound/packet_conn.h"
#include "tunnel/lan_guard.h"

namespace core {

namespace {
using udp = asio::ip::udp;

/// Destinations one association talks to at once; the one idle longest makes room for a new
/// one. Each holds a socket (or a proxy's stream) and a receive buffer.
constexpr std::size_t kMostUdpSessions = 128;
/// A destination that neither side sent to for this long is closed.
constexpr auto kUdpSessionIdle = std::chrono::seconds(60);
// Sessions are checked only on each sweep, so an idle one can outlive kUdpSessionIdle by up to
// this interval.
constexpr auto kUdpSweepEvery = std::chrono::seconds(10);

// conn and tracked are set together once the dial succeeds. pump_back sets failed when receiving
// ends, and the next datagram to that destination then replaces the session.
struct Session {
    PacketConnPtr conn;
    std::shared_ptr<TrackedConnection> tracked;
    bool failed = false;
    std::chrono::steady_clock::time_point last_used = std::chrono::steady_clock::now();
};

// Held by shared_ptr in the receive loop, the watcher, the sweep and every pump_back, so it
// outlives whichever ends first. client is the last sender's endpoint; it is unset until the first
// valid datagram arrives.
struct Association {
    explicit Association(asio::any_io_executor ex) : socket(ex), sweep_timer(ex) {}
    udp::socket socket;
    asio::steady_timer sweep_timer;
    std::optional<udp::endpoint> client;
    std::map<std::string, std::shared_ptr<Session>> sessions;
    bool closed = false;

    /// Ends a destination's session and forgets it.
    void drop(std::map<std::string, std::shared_ptr<Session>>::iterator it,
              ConnectionTracker &tracker) {
        // An entry may hold a null pointer while its destination is still being dialed, so only
        // live sessions are closed.
        if (it->second) {
            it->second->conn->close();
            tracker.remove(it->second->tracked->id);
        }
        sessions.erase(it);
    }
    /// Drops sessions idle since `cutoff`; with `room_for_one`, also the longest idle one when
    /// the association is full.
    void expire(std::chrono::steady_clock::time_point cutoff, bool room_for_one,
                ConnectionTracker &tracker) {
        // The next iterator is taken before drop because erase invalidates the current one. With
        // 128 live, non-idle sessions and room_for_one, the least recently used one is dropped so
        // a new key fits.
        auto oldest = sessions.end();
        for (auto it = sessions.begin(); it != sessions.end();) {
            auto next = std::next(it);
            if (it->second && it->second->last_used < cutoff)
                drop(it, tracker);
            else if (it->second && (oldest == sessions.end() ||
                                    it->second->last_used < oldest->second->last_used))
                oldest = it;
            it = next;
        }
        if (room_for_one && sessions.size() >= kMostUdpSessions && oldest != sessions.end())
            drop(oldest, tracker);
    }
};

/// Datagrams coming back from a destination go to the client with a SOCKS5 UDP header.
awaitable<void> pump_back(std::shared_ptr<Association> assoc, std::shared_ptr<Session> session,
                          ConnectionTracker &tracker) {
    // The payload lands behind room for the SOCKS5 UDP header, which goes in front of it.
    constexpr std::size_t room = 3 + SocksAddress::max_encoded_size;
    // The payload is received at offset `room`, and the header is written directly in front of it,
    // so one contiguous range from `start` goes to the client without copying the payload.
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
        // start puts the three zero bytes (reserved, fragment) and the encoded source address so
        // that they end exactly where the payload begins.
        std::size_t start = room - 3 - header_size;
        buffer[start] = buffer[start + 1] = buffer[start + 2] = 0;
        std::copy_n(header.begin(), header_size, buffer.begin() + start + 3);
        // Before the client has sent a datagram its UDP endpoint is unknown, so answers are
        // dropped.
        if (!assoc->client)
            continue;
        session->last_used = std::chrono::steady_clock::now();
        tracker.add_download(*session->tracked, n);
        co_await assoc->socket.async_send_to(asio::buffer(buffer.data() + start, room - start + n),
                                             *assoc->client, ec_awaitable(ec));
    }
    // Any receive error ends the pump; the flag lets the receive loop replace the session on the
    // next datagram.
    session->failed = true;
}
} // namespace

awaitable<void> UdpAssociation::serve(InboundContext &ctx, TcpStream &control, Metadata md) {
    auto ex = control.executor();
    auto assoc = std::make_shared<Association>(ex);
    error_code ec;
    // The reply advertises this address with the port the kernel chose for the bind to port 0.
    auto local = control.socket().local_endpoint(ec).address();
    assoc->socket.open(local.is_v4() ? udp::v4() : udp::v6(), ec);
    if (!ec)
        assoc->socket.bind(udp::endpoint(local, 0), ec);
    // Reply code 1: general failure.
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
    // Reads and discards control bytes until EOF or an error. Closing the UDP socket then aborts
    // the receive loop, and cancelling the timer wakes the sweep.
    watcher.spawn([&control, assoc]() -> awaitable<void> {
        std::array<char, 512> sink;
        error_code rec;
        while (!rec)
            co_await control.read_some(asio::buffer(sink), rec);
        assoc->closed = true;
        error_code ignored;
        assoc->socket.close(ignored);
        assoc->sweep_timer.cancel();
    });
    auto &tracker = ctx.tunnel.tracker();
    watcher.spawn([assoc, &tracker]() -> awaitable<void> {
        while (!assoc->closed) {
            assoc->sweep_timer.expires_after(kUdpSweepEvery);
            error_code tec;
            co_await assoc->sweep_timer.async_wait(ec_awaitable(tec));
            if (!assoc->closed)
                assoc->expire(std::chrono::steady_clock::now() - kUdpSessionIdle, false,
                              tracker);
        }
    });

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
        // Only the IP is compared; the sender's port may change, and client follows the latest
        // one.
        if (sender_ip != md.source_ip)
            continue; // only the client that asked may use this port
        // Two reserved bytes and a fragment byte must all be zero.
        if (n < 4 || packet[0] != 0 || packet[1] != 0 || packet[2] != 0)
            continue; // fragmented or malformed: dropped, as RFC 1928 allows
        std::size_t used = 0;
        auto target = SocksAddress::decode(packet.data() + 3, n - 3, used);
        if (!target)
            continue;
        assoc->client = sender;
        std::string key = target->host + ":" + std::to_string(target->port);
        // Eviction is tried only for a new key, so datagrams to known destinations never push
        // others out.
        if (!assoc->sessions.count(key))
            assoc->expire(std::chrono::steady_clock::now() - kUdpSessionIdle, true, tracker);
        // For a new key this inserts a null entry that stays until the dial below succeeds or
        // fails.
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
            // No running config ends the whole association.
            if (!rt)
                break;
            auto s = std::make_shared<Session>();
            try {
                // A LAN refusal is thrown as DialError so it shares the failure path below.
                const bool lan_client = LanGuard::from_lan(umd);
                if (lan_client)
                    if (auto refused = LanGuard::refusal(umd, rt->config()); !refused.empty())
                        throw DialError(refused);
                auto route = co_await rt->route(umd);
                auto dctx = rt->dial_context();
                dctx.lan_client = lan_client;
                std::vector<std::string> chains;
                s->conn = co_await route.proxy->dial_udp(umd, dctx, chains);
                PacketConn *raw = s->conn.get();
                std::weak_ptr<Session> weak = s;
                // The tracker's close callback posts to the association's executor. The weak
                // pointer skips sessions already gone, and raw stays valid while the session that
                // owns the conn is alive.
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
                // Removes the null entry inserted above; the datagram is dropped.
                assoc->sessions.erase(key);
                continue;
            }
            session = s;
            // Spawned only after the session is stored, so its answers are attributed to the
            // stored tracker entry.
            asio::co_spawn(ex, pump_back(assoc, s, tracker),
                           LogFailure(ctx.tunnel.log(), "[Socks5 UDP] " + key + " stopped: "));
        }
        // Held here: the idle sweep may drop the map's entry while the send waits.
        auto live = session;
        live->last_used = std::chrono::steady_clock::now();
        // Only the payload is counted, without the 3-byte header and the encoded target.
        tracker.add_upload(*live->tracked, n - 3 - used);
        co_await live->conn->send_to(*target,
                                        asio::buffer(packet.data() + 3 + used, n - 3 - used), ec);
    }
    // Closing each conn ends its pump_back's receive; closed stops those that were between sends.
    assoc->closed = true;
    assoc->socket.close(ec);
    assoc->sweep_timer.cancel();
    for (auto &[key, s] : assoc->sessions) {
        if (!s)
            continue;
        s->conn->close();
        tracker.remove(s->tracked->id);
    }
    // Closing the control connection makes the watcher's read fail, so the wait below returns.
    control.close();
    // The watcher ends once the control connection is closed.
    co_await watcher.wait();
}

} // namespace core
