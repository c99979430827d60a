/*
 * Runs the local DNS server. open() binds a TCP acceptor and a UDP socket on one port, start()
 * launches a receive loop for each on the strand, and stop() closes both so the loops end. Each
 * query first goes through begin(), which settles at once what needs no server: unreadable input,
 * other opcodes, wrong question counts, or an address answer_now can give. Otherwise finish()
 * awaits the resolver. UDP spawns one udp_reply per waiting query, while a TCP session answers its
 * queries one after another. The pending and session counters are only touched on the strand and
 * cap the work in flight.
 */
#include "dns/dns_listener.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/task_join.h"
#include "transport/deadline.h"

namespace core {

namespace {

// 512 bytes is the classic UDP DNS payload; a larger reply is cut down by dns_listener_wire.
constexpr std::size_t dns_listener_udp_limit = 512;
// The largest reply a two-byte TCP length prefix can describe.
constexpr std::size_t dns_listener_tcp_limit = 65535;
/// UDP queries waiting for the servers at once; past it a query gets SERVFAIL at once.
constexpr std::size_t dns_listener_most_pending = 1024;
// Connections accepted beyond this many live sessions are dropped at once by accept_loop.
constexpr std::size_t dns_listener_most_sessions = 256;
// How long a TCP session may take to deliver one query's prefix and body before its socket is
// closed.
constexpr auto dns_listener_idle = std::chrono::seconds(10);

/// The header of a reply to a message that could not be read: its id, FORMERR, no sections.
std::vector<std::uint8_t> dns_listener_format_error(std::span<const std::uint8_t> wire) {
    // Only the id and the third byte are read from the query; begin() has already checked that
    // there are at least 12 bytes. All four section counts stay zero.
    std::vector<std::uint8_t> out(12, 0);
    out[0] = wire[0];
    out[1] = wire[1];
    out[2] = 0x80 | (wire[2] & 0x01); // QR, RD as asked
    // 0x80 here is RA, and the low four bits carry the rcode: a query starting 12 34 01 gets 12 34
    // 81 81 back.
    out[3] = 0x80 | dns_rcode::FormErr;
    return out;
}

/// The wire form of `reply`; past `limit`, without its records and marked truncated.
std::vector<std::uint8_t> dns_listener_wire(DnsMessage reply, std::size_t limit) {
    // Serialized once as is; only when that exceeds the limit are the three record sections
    // dropped, keeping header and question, so an oversized UDP answer shrinks to header plus
    // question.
    auto wire = serialize_dns_message(reply);
    if (wire.size() <= limit)
        return wire;
    reply.answers.clear();
    reply.authority.clear();
    reply.additional.clear();
    // 0x0200 is the TC bit, which tells the client to ask again over TCP.
    reply.flags |= 0x0200;
    return serialize_dns_message(reply);
}

// The reply takes the query's id, flags and question plus the result's rcode, answers and
// authority; the result's additional section is left out.
std::vector<std::uint8_t> dns_listener_answer(const DnsMessage &query, const DnsMessage &result,
                                              std::size_t limit) {
    DnsMessage reply = make_dns_reply(query, result.rcode());
    reply.answers = result.answers;
    reply.authority = result.authority;
    return dns_listener_wire(std::move(reply), limit);
}

} // namespace

DnsListener::DnsListener(asio::io_context &io, ResolverSource resolver, Logger &log)
    : strand_(asio::make_strand(io)), resolver_(std::move(resolver)), log_(log), udp_(strand_),
      acceptor_(strand_) {}

std::shared_ptr<DnsListener> DnsListener::open(asio::io_context &io,
                                               const asio::ip::address &address, std::uint16_t port,
                                               ResolverSource resolver, Logger &log) {
    // Created with new because the constructor is private; the loops later hold
    // shared_from_this(), so shared ownership is required.
    std::shared_ptr<DnsListener> l(new DnsListener(io, std::move(resolver), log));
    // Port 0: the TCP port the system picks, then UDP on the same one (tried a few times,
    // as that UDP port may be taken).
    std::string last_error;
    // With port 0 each attempt gets a fresh system-chosen TCP port, so a UDP clash is retried on
    // another port, up to eight times; a fixed port is tried once.
    for (int attempt = 0; attempt < (port == 0 ? 8 : 1); ++attempt) {
        error_code ec;
        tcp::acceptor acceptor(l->strand_);
        tcp::endpoint at(address, port);
        acceptor.open(at.protocol(), ec);
        if (!ec)
            acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(at, ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            last_error = "TCP: " + ec.message();
            continue;
        }
        // The real port, which differs from `port` only when 0 was asked for.
        std::uint16_t chosen = acceptor.local_endpoint().port();
        asio::ip::udp::socket udp(l->strand_);
        asio::ip::udp::endpoint udp_at(address, chosen);
        udp.open(udp_at.protocol(), ec);
        if (!ec)
            udp.bind(udp_at, ec);
        if (ec) {
            last_error = "UDP: " + ec.message();
            continue;
        }
        // ec is not checked after these two calls, so failing to set either option does not stop
        // the listener.
        udp.non_blocking(true, ec);
        // Room for a burst while the thread is busy elsewhere (a default buffer holds a few
        // hundred queries); the system caps it at its own limit.
        udp.set_option(asio::socket_base::receive_buffer_size(1 << 20), ec);
        // The sockets move in only once both are bound; a failed attempt closes its temporary
        // sockets as they leave scope.
        l->acceptor_ = std::move(acceptor);
        l->udp_ = std::move(udp);
        l->address_ = address;
        l->port_ = chosen;
        return l;
    }
    // IPv6 addresses are bracketed so the port suffix reads clearly, as in [::1]:53.
    std::string where = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    throw std::runtime_error("DNS server on " + where + ":" + std::to_string(port) +
                             " cannot listen: " + last_error);
}

void DnsListener::start() {
    // Each loop holds a shared pointer, so the listener stays alive while the loops run.
    auto self = shared_from_this();
    asio::co_spawn(
        strand_, [self] { return self->udp_loop(); },
        LogFailure(log_, "DNS server (UDP) stopped: "));
    asio::co_spawn(
        strand_, [self] { return self->accept_loop(); },
        LogFailure(log_, "DNS server (TCP) stopped: "));
}

void DnsListener::stop() {
    // Closed here, as the inbound listeners on the shared context are, so that a reload can
    // bind the port again as soon as this returns; the loops end on the aborted waits.
    stopped_ = true;
    error_code ignored;
    udp_.close(ignored);
    acceptor_.close(ignored);
}

std::variant<std::vector<std::uint8_t>, DnsMessage>
DnsListener::begin(DnsResolver &resolver, std::span<const std::uint8_t> wire, std::size_t limit) {
    // Fewer than 12 bytes cannot hold a header, and 0x80 in byte 2 is QR, which marks a response.
    // Both get the empty vector, which callers treat as no reply.
    if (wire.size() < 12 || (wire[2] & 0x80))
        return std::vector<std::uint8_t>{}; // not a query: no reply
    DnsMessage query;
    try {
        query = parse_dns_message(wire);
    } catch (const DnsFormatError &) {
        return dns_listener_format_error(wire);
    }
    // Bits 11 to 14 are the opcode; anything but 0 (a standard query) gets NOTIMP.
    if (((query.flags >> 11) & 0x0f) != 0) // only standard queries
        return dns_listener_wire(make_dns_reply(query, dns_rcode::NotImp), limit);
    // Zero or several questions get FORMERR, which is what lets finish() take questions.front().
    if (query.questions.size() != 1)
        return dns_listener_wire(make_dns_reply(query, dns_rcode::FormErr), limit);
    const DnsQuestion &q = query.questions.front();
    // Only address questions can be answered without waiting; if answer_now gives nothing, the
    // parsed query is handed back for finish().
    if (q.type == dns_type::A || q.type == dns_type::AAAA)
        if (auto ready = resolver.answer_now(q.name, q.type))
            return dns_listener_answer(query, *ready, limit);
    return query;
}

awaitable<std::vector<std::uint8_t>> DnsListener::finish(std::shared_ptr<DnsResolver> resolver,
                                                         DnsMessage query, std::size_t limit) {
    const DnsQuestion q = query.questions.front();
    // A and AAAA go through the resolver's own lookup with its CNAME handling; any other type is
    // forwarded as the whole message.
    bool address = q.type == dns_type::A || q.type == dns_type::AAAA;
    std::optional<DnsMessage> result;
    try {
        if (address)
            result = co_await resolver->query(q.name, q.type);
        else
            result = co_await resolver->forward(query);
    } catch (const std::runtime_error &) {
        // Answered SERVFAIL below; the resolver's own log has the reason.
    }
    // An exception thrown by the resolver leaves result empty, and this produces SERVFAIL.
    if (!result)
        co_return dns_listener_wire(make_dns_reply(query, dns_rcode::ServFail), limit);
    if (!address) {
        // The forwarded reply carries whatever id the resolver returned, so the client's own id is
        // put back to match its query.
        result->id = query.id;
        co_return dns_listener_wire(std::move(*result), limit);
    }
    co_return dns_listener_answer(query, *result, limit);
}

awaitable<void> DnsListener::udp_loop() {
    // One buffer serves every datagram; begin() parses it into its own DnsMessage, so the spawned
    // reply does not depend on these bytes.
    std::vector<std::uint8_t> buffer(4096);
    asio::ip::udp::endpoint client;
    while (!stopped_) {
        error_code ec;
        std::size_t n =
            co_await udp_.async_receive_from(asio::buffer(buffer), client, ec_awaitable(ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || !udp_.is_open())
                co_return;
            continue; // an ICMP error from an earlier reply, and the like
        }
        // The source is asked for each datagram, so a reload's resolver takes over at once; with
        // none, the query is dropped without a reply.
        auto resolver = resolver_();
        if (!resolver)
            continue;
        std::span<const std::uint8_t> wire(buffer.data(), n);
        auto started = begin(*resolver, wire, dns_listener_udp_limit);
        if (auto *ready = std::get_if<std::vector<std::uint8_t>>(&started)) {
            // An empty vector from begin() means no reply is due.
            if (!ready->empty())
                udp_.send_to(asio::buffer(*ready), client, 0, ec); // a full buffer drops it
            continue;
        }
        auto &query = std::get<DnsMessage>(started);
        // Past 1024 queries waiting at once, new ones get SERVFAIL instead of starting another
        // coroutine.
        if (udp_pending_ >= dns_listener_most_pending) {
            auto busy = dns_listener_wire(make_dns_reply(query, dns_rcode::ServFail),
                                          dns_listener_udp_limit);
            udp_.send_to(asio::buffer(busy), client, 0, ec);
            continue;
        }
        // Incremented here and decremented in udp_reply, both on the strand.
        ++udp_pending_;
        asio::co_spawn(strand_, udp_reply(resolver, std::move(query), client),
                       LogFailure(log_, "DNS server: "));
    }
}

awaitable<void> DnsListener::udp_reply(std::shared_ptr<DnsResolver> resolver, DnsMessage query,
                                       asio::ip::udp::endpoint client) {
    // Keeps the listener and its socket alive while the lookup awaits.
    auto self = shared_from_this();
    auto reply = co_await finish(resolver, std::move(query), dns_listener_udp_limit);
    // Decremented before the send, so the count drops even when the socket has been closed
    // meanwhile.
    --udp_pending_;
    error_code ec;
    // After stop() the socket is closed and the reply is dropped.
    if (udp_.is_open())
        udp_.send_to(asio::buffer(reply), client, 0, ec);
}

awaitable<void> DnsListener::accept_loop() {
    while (!stopped_) {
        error_code ec;
        tcp::socket socket(strand_);
        co_await acceptor_.async_accept(socket, ec_awaitable(ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open())
                co_return;
            continue;
        }
        if (tcp_sessions_ >= dns_listener_most_sessions)
            continue; // closed as it goes out of scope
        // Paired with the Count guard in tcp_session, which gives it back when the session ends.
        ++tcp_sessions_;
        asio::co_spawn(strand_, tcp_session(std::move(socket)),
                       LogFailure(log_, "DNS server (TCP): "));
    }
}

awaitable<void> DnsListener::tcp_session(tcp::socket socket) {
    auto self = shared_from_this();
    // Decrements tcp_sessions_ on every way out of the coroutine, each co_return and an exception
    // alike.
    struct Count {
        std::size_t &n;
        ~Count() { --n; }
    } count{tcp_sessions_};
    for (;;) {
        error_code ec;
        std::uint8_t size[2];
        std::vector<std::uint8_t> wire;
        {
            // A client may keep the connection for several queries, not forever.
            Deadline idle(strand_, dns_listener_idle, [&socket] {
                error_code ignored;
                socket.close(ignored);
            });
            // If the Deadline fires, the socket is closed, the pending read fails, and the session
            // ends.
            co_await asio::async_read(socket, asio::buffer(size), ec_awaitable(ec));
            if (ec)
                co_return;
            // Big-endian length: the bytes 01 2C announce a 300-byte message. A length of 0 reads
            // nothing, and begin() then sees too few bytes.
            wire.resize(std::size_t(size[0]) << 8 | size[1]);
            co_await asio::async_read(socket, asio::buffer(wire), ec_awaitable(ec));
            if (ec)
                co_return;
        }
        // Asked for each query, so a long session switches to a reloaded resolver.
        auto resolver = resolver_();
        if (!resolver)
            co_return;
        auto started = begin(*resolver, wire, dns_listener_tcp_limit);
        std::vector<std::uint8_t> reply;
        if (auto *ready = std::get_if<std::vector<std::uint8_t>>(&started))
            reply = std::move(*ready);
        else
            reply = co_await finish(resolver, std::move(std::get<DnsMessage>(started)),
                                    dns_listener_tcp_limit);
        // Empty means begin() found no query, such as a short message or a response, and the
        // connection is closed.
        if (reply.empty())
            co_return;
        // A big-endian two-byte length prefix, sent together with the reply in one gathered write.
        std::uint8_t prefix[2] = {static_cast<std::uint8_t>(reply.size() >> 8),
                                  static_cast<std::uint8_t>(reply.size() & 0xff)};
        std::array<asio::const_buffer, 2> out{asio::buffer(prefix), asio::buffer(reply)};
        co_await asio::async_write(socket, out, ec_awaitable(ec));
        if (ec)
            co_return;
    }
}

} // namespace core
