/*
 * Routes each inbound connection and relays its bytes. connect copies the current runtime, refuses
 * LAN clients the LAN guard rejects, routes, and dials through the chosen proxy, logging refusals,
 * failures and the match. relay registers the connection with the tracker and sends leftover
 * client bytes upstream. It then runs one pump per direction, spliced between two plain TCP
 * sockets or otherwise buffered, while watching a shared last-activity time for the idle timeout.
 */
#include "tunnel/tunnel.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/task_join.h"
#include "transport/bulk_hint.h"
#include "transport/relay_buffer.h"
#include "transport/splice_pump.h"
#include "tunnel/lan_guard.h"
#include "transport/tcp_stream.h"

namespace core {

void Tunnel::set_runtime(std::shared_ptr<Runtime> runtime) {
    std::lock_guard lock(mutex_);
    runtime_ = std::move(runtime);
}

std::shared_ptr<Runtime> Tunnel::runtime() const {
    std::lock_guard lock(mutex_);
    return runtime_;
}

awaitable<Dialed> Tunnel::connect(Metadata &md) {
    // The mutex is held only to copy the pointer, so a reload that swaps the runtime does not
    // affect a connect already holding this one.
    auto rt = runtime();
    if (!rt)
        throw DialError("the core is not running");
    std::string where = md.target_with_port();
    // Only connections from other machines are checked here; the same flag also goes into the dial
    // context.
    const bool lan_client = LanGuard::from_lan(md);
    if (lan_client) {
        if (auto refused = LanGuard::refusal(md, rt->config()); !refused.empty()) {
            log_.warn("[" + md.type + "] " + md.source_ip.to_string() + ":" +
                      std::to_string(md.source_port) + " --> " + where + " refused: " + refused);
            throw DialError(refused);
        }
    }
    auto route = co_await rt->route(md);
    Dialed d;
    d.match = route.match;
    auto ctx = rt->dial_context();
    ctx.lan_client = lan_client;
    try {
        d.stream = co_await route.proxy->dial(md, ctx, d.chains);
    } catch (const DialError &e) {
        log_.warn("[" + md.type + "] " + md.source_ip.to_string() + ":" +
                  std::to_string(md.source_port) + " --> " + where + " failed via " +
                  route.proxy->name() + ": " + e.what());
        throw;
    }
    if (log_.enabled(LogLevel::Info)) {
        std::string chain_text;
        // Prints the chain in reverse of its stored order, joined by " -> "; when no rule matched,
        // the mode name is shown instead.
        for (auto it = d.chains.rbegin(); it != d.chains.rend(); ++it)
            chain_text += (chain_text.empty() ? "" : " -> ") + *it;
        log_.info("[" + md.type + "] " + md.source_ip.to_string() + ":" +
                  std::to_string(md.source_port) + " --> " + where + " match " +
                  (d.match.rule.empty() ? std::string(mode_name(rt->mode()))
                                        : d.match.rule + "(" + d.match.rule_payload + ")") +
                  " using " + chain_text);
    }
    co_return d;
}

namespace {
struct RelayState {
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    bool closed = false;
    /// A protocol failure of the upstream (not a plain network event), for the log.
    error_code upstream_error;
};

/// ORVANTA_CORE_SPLICE=0 falls back to copying through user space (for comparisons).
bool splice_enabled() {
    // Read once per process; unset, or any value other than "0", keeps splicing on.
    static const bool enabled = [] {
        const char *v = std::getenv("ORVANTA_CORE_SPLICE");
        return !(v && std::string_view(v) == "0");
    }();
    return enabled;
}

bool is_protocol_error(const error_code &ec) {
    // System, misc, netdb and addrinfo errors count as network events; any other non-empty
    // category counts as a protocol error.
    return ec && ec.category() != boost::system::system_category() &&
           ec.category() != asio::error::get_misc_category() &&
           ec.category() != asio::error::get_netdb_category() &&
           ec.category() != asio::error::get_addrinfo_category();
}

awaitable<void> end_pump(Stream &from, Stream &to, const error_code &ec) {
    // A clean end of input half-closes the other side, so the opposite direction keeps flowing.
    if (ec == asio::error::eof) {
        co_await to.async_shutdown_send();
    } else {
        // A reset or a close from the controller: end both directions.
        from.close();
        to.close();
    }
}

awaitable<void> pump(Stream &from, Stream &to, RelayState &state,
                     std::function<void(std::size_t)> count, bool from_upstream) {
    RelayBuffer buffer(to.write_unit());
    error_code ec;
    BulkHint::Watch bulk;
    while (true) {
        if (!buffer.held()) {
            // Wait for the source before taking a buffer, so a direction that stays quiet
            // (most connections, most of the time) holds no memory.
            co_await from.wait_readable(ec);
            if (ec)
                break;
            buffer.take();
        }
        std::size_t n = co_await from.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
        if (ec || n == 0)
            break;
        bulk.note(n, buffer.full_read());
        state.last_activity = std::chrono::steady_clock::now();
        count(n); // counted as it passes, so the totals never lag behind what the peer saw
        co_await to.write(asio::buffer(buffer.data(), n), ec);
        if (ec)
            break;
        buffer.passed(n);
    }
    // Only the upstream-to-client pump records an error, and only a protocol one.
    if (from_upstream && is_protocol_error(ec))
        state.upstream_error = ec;
    co_await end_pump(from, to, ec);
}

/// The same between two plain TCP sockets, without copying through user space.
awaitable<void> splice_relay(TcpStream &from, TcpStream &to, RelayState &state,
                             std::function<void(std::size_t)> count) {
    error_code ec;
    co_await splice_pump(
        from.socket(), to.socket(),
        [&](std::size_t n) {
            state.last_activity = std::chrono::steady_clock::now();
            count(n);
        },
        ec);
    co_await end_pump(from, to, ec);
}
} // namespace

awaitable<void> Tunnel::relay(Stream &client, Dialed dialed, const Metadata &md,
                              std::string client_leftover) {
    auto ex = co_await asio::this_coro::executor;
    Stream &upstream = *dialed.stream;
    // Closing from another thread must happen on this connection's strand.
    auto alive = std::make_shared<bool>(true);
    auto closer = [ex, alive, &client, &upstream] {
        asio::post(ex, [alive, &client, &upstream] {
            if (!*alive)
                return;
            client.close();
            upstream.close();
        });
    };
    auto tracked =
        tracker_.add(md, dialed.chains, dialed.match.rule, dialed.match.rule_payload, closer);
    // Its destructor runs on every exit, including the early return after a failed leftover write,
    // so no tracker entry outlives the relay.
    struct Cleanup {
        Tunnel &t;
        std::shared_ptr<TrackedConnection> c;
        std::shared_ptr<bool> alive;
        ~Cleanup() {
            *alive = false;
            t.tracker_.remove(c->id);
        }
    } cleanup{*this, tracked, alive};

    error_code ec;
    if (!client_leftover.empty()) {
        co_await upstream.write(asio::buffer(client_leftover), ec);
        if (ec)
            co_return;
        // Leftover bytes are counted only once their write has succeeded.
        tracker_.add_upload(*tracked, client_leftover.size());
    }

    RelayState state;
    TaskJoin pumps(ex, log_, "relay to " + md.target_with_port() + " stopped: ");
    auto up = [this, tracked](std::size_t n) { tracker_.add_upload(*tracked, n); };
    auto down = [this, tracked](std::size_t n) { tracker_.add_download(*tracked, n); };
    auto *plain_client = dynamic_cast<TcpStream *>(&client);
    auto *plain_upstream = dynamic_cast<TcpStream *>(&upstream);
    // Any non-TCP stream, or ORVANTA_CORE_SPLICE=0, uses the buffered pump, which alone records
    // upstream protocol errors.
    if (plain_client && plain_upstream && splice_enabled()) {
        pumps.spawn(splice_relay(*plain_client, *plain_upstream, state, up));
        pumps.spawn(splice_relay(*plain_upstream, *plain_client, state, down));
    } else {
        pumps.spawn(pump(client, upstream, state, up, false));
        pumps.spawn(pump(upstream, client, state, down, true));
    }
    // Wake up periodically to enforce the idle timeout until both pumps end.
    auto check =
        std::min<std::chrono::steady_clock::duration>(idle_timeout, std::chrono::seconds(5));
    // With the default 300 s the loop wakes every 5 s and closes both streams once neither
    // direction has moved bytes for 300 s, because both pumps update one last_activity.
    while (!co_await pumps.wait_for(check)) {
        if (std::chrono::steady_clock::now() - state.last_activity >= idle_timeout) {
            client.close();
            upstream.close();
        }
    }
    // Closes both streams however the pumps ended, since an end of input only half-closed the
    // other side.
    client.close();
    upstream.close();
    if (state.upstream_error)
        log_.warn("[" + md.type + "] " + md.source_ip.to_string() + ":" +
                  std::to_string(md.source_port) + " --> " + md.target_with_port() + " via " +
                  (dialed.chains.empty() ? std::string("?") : dialed.chains.front()) + ": " +
                  state.upstream_error.message());
}

} // namespace core
