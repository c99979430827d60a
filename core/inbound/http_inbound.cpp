/*
 * Serves an HTTP proxy client. A CONNECT request becomes a raw relay. Absolute-URI requests are
 * forwarded one at a time over a kept upstream connection, with the head rewritten and bodies
 * streamed by chunked framing, by Content-Length, or until end of stream. serve() loops over
 * requests on one client, reusing the upstream while host:port stays the same and redialling
 * otherwise. Each upstream is registered with the tunnel's tracker; its close callback posts to
 * the executor and checks a shared alive flag, so it never touches the streams after serve()
 * returns. Deadlines close sockets to abort a stalled read or dial.
 */
#include "inbound/http_inbound.h"

#include <array>
#include <charconv>

#include "common/base64.h"
#include "common/parse_int.h"
#include "common/utf8.h"
#include "transport/deadline.h"
#include "transport/http_head.h"

namespace core {

namespace {

using Counter = std::function<void(std::size_t)>;

struct Target {
    std::string host;
    std::uint16_t port = 0;
    std::string path;
};

// Bracketed hosts take the text between the brackets; others split at the last colon. Examples:
// "example.com:8080" gives port 8080, "example.com" keeps the default port, "[::1]" gives host ::1
// with the default port, while "[::1]x" and ":80" (empty host) are refused.
std::optional<Target> parse_authority(std::string_view authority, std::uint16_t default_port) {
    Target t;
    t.port = default_port;
    if (authority.empty())
        return std::nullopt;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        t.host = std::string(authority.substr(1, close - 1));
        authority.remove_prefix(close + 1);
        if (authority.empty())
            return t;
        if (authority.front() != ':')
            return std::nullopt;
        authority.remove_prefix(1);
    } else {
        // Splitting at the last colon means "a:b:443" gives host "a:b" and port 443.
        auto colon = authority.rfind(':');
        t.host = std::string(authority.substr(0, colon));
        if (colon == std::string_view::npos)
            return t.host.empty() ? std::nullopt : std::optional(t);
        authority.remove_prefix(colon + 1);
    }
    auto port = parse_int<std::uint16_t>(authority, 1);
    if (!port || t.host.empty())
        return std::nullopt;
    t.port = *port;
    return t;
}

/// host[:port] of a CONNECT or an absolute URI. A name with control bytes or that is no UTF-8
/// is refused: no resolver takes it, and it would reach the log and /connections.
std::optional<Target> split_authority(std::string_view authority, std::uint16_t default_port) {
    auto t = parse_authority(authority, default_port);
    if (t && !printable_utf8(t->host))
        return std::nullopt;
    return t;
}

std::optional<Target> parse_absolute(const std::string &uri) {
    if (uri.size() < 8 || !iequals(std::string_view(uri).substr(0, 7), "http://"))
        return std::nullopt;
    std::string_view rest = std::string_view(uri).substr(7);
    auto slash = rest.find_first_of("/?");
    auto t = split_authority(rest.substr(0, slash), 80);
    if (!t)
        return std::nullopt;
    t->path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (t->path.front() == '?')
        t->path = "/" + t->path;
    return t;
}

// Both fields are cleared first because md is reused across requests on one client; an IP literal
// goes to destination_ip, anything else to host.
void fill_target(Metadata &md, const Target &t) {
    error_code ec;
    auto ip = asio::ip::make_address(t.host, ec);
    md.host.clear();
    md.destination_ip.reset();
    if (ec)
        md.host = t.host;
    else
        md.destination_ip = ip;
    md.destination_port = t.port;
}

// One read of up to 16 KiB is appended to the buffer. Each successful read pushes the deadline out
// by idle, so the deadline bounds silence rather than total time. Returns false on any read error,
// end of stream included.
awaitable<bool> fill(Stream &from, std::string &buffer, Deadline &deadline,
                     std::chrono::milliseconds idle) {
    std::array<char, 16 * 1024> chunk;
    error_code ec;
    std::size_t n = co_await from.read_some(asio::buffer(chunk), ec);
    if (ec)
        co_return false;
    deadline.extend(idle);
    buffer.append(chunk.data(), n);
    co_return true;
}

// Bytes already buffered are sent before anything new is read. Each piece is counted before it is
// written. A size of UINT64_MAX is used to mean "until the stream ends", which can only finish
// with false.
awaitable<bool> forward_exact(Stream &from, std::string &buffer, Stream &to, std::uint64_t n,
                              const Counter &count, Deadline &deadline,
                              std::chrono::milliseconds idle) {
    error_code ec;
    while (n > 0) {
        if (buffer.empty() && !co_await fill(from, buffer, deadline, idle))
            co_return false;
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, buffer.size()));
        count(take);
        co_await to.write(asio::buffer(buffer.data(), take), ec);
        if (ec)
            co_return false;
        buffer.erase(0, take);
        n -= take;
    }
    co_return true;
}

// The line keeps its CRLF so it can be forwarded verbatim. It gives up once more than 4096 bytes
// are buffered without a line end.
awaitable<bool> read_line(Stream &from, std::string &buffer, std::string &line, Deadline &deadline,
                          std::chrono::milliseconds idle) {
    while (true) {
        auto eol = buffer.find("\r\n");
        if (eol != std::string::npos) {
            line = buffer.substr(0, eol + 2);
            buffer.erase(0, eol + 2);
            co_return true;
        }
        if (buffer.size() > 4096 || !co_await fill(from, buffer, deadline, idle))
            co_return false;
    }
}

// Relays chunked framing as-is, parsing each size line only to know how much follows. For
// "1a\r\n", 26 data bytes plus their trailing CRLF make 28 bytes. A zero-size chunk ends the data;
// trailer lines are then copied up to the blank line.
awaitable<bool> forward_chunked(Stream &from, std::string &buffer, Stream &to, const Counter &count,
                                Deadline &deadline, std::chrono::milliseconds idle) {
    error_code ec;
    std::string line;
    while (true) {
        if (!co_await read_line(from, buffer, line, deadline, idle))
            co_return false;
        auto parsed = chunk_size(line);
        if (!parsed)
            co_return false;
        std::uint64_t size = *parsed;
        co_await to.write(asio::buffer(line), ec);
        if (ec)
            co_return false;
        count(line.size());
        if (size == 0)
            break;
        if (!co_await forward_exact(from, buffer, to, size + 2, count, deadline, idle))
            co_return false;
    }
    // Trailer fields, then the blank line.
    while (true) {
        if (!co_await read_line(from, buffer, line, deadline, idle))
            co_return false;
        co_await to.write(asio::buffer(line), ec);
        if (ec)
            co_return false;
        count(line.size());
        if (line == "\r\n")
            co_return true;
    }
}

// Dials the request's target under the handshake deadline. Empty when the dial failed;
// `expired` tells that the deadline closed the client meanwhile.
awaitable<std::optional<Dialed>> dial_before_deadline(InboundContext &ctx, TcpStream &client,
                                                      Metadata &md, bool &expired) {
    std::optional<Dialed> dialed;
    // On expiry the client socket is closed, which also shows the caller that the dial outlived
    // the handshake bound.
    Deadline deadline(client.executor(), ctx.handshake_timeout, [&client] { client.close(); });
    dialed = co_await ctx.connect(md);
    // Read after the dial returns; the caller must stop when it is true, because the client is
    // already closed.
    expired = deadline.expired();
    co_return dialed;
}

// simple_response(502, "Bad Gateway") yields "HTTP/1.1 502 Bad Gateway\r\nContent-Length:
// 0\r\n\r\n"; extra must end with its own CRLF.
std::string simple_response(int code, std::string_view reason, std::string_view extra = {}) {
    return "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) + "\r\n" +
           std::string(extra) + "Content-Length: 0\r\n\r\n";
}

} // namespace

// buffer holds client bytes already read past whatever came before; md arrives with the client's
// source details and is refilled per target.
awaitable<void> HttpInbound::serve(InboundContext &ctx, TcpStream &client, std::string buffer,
                                   Metadata md) {
    auto ex = client.executor();
    error_code ec;
    StreamPtr upstream;
    std::string upstream_key;
    std::string upstream_buffer;
    std::shared_ptr<TrackedConnection> tracked;
    // Shared with the tracker's close callback, which may run after serve() ends; upstream_slot
    // lets it close the current upstream without owning it.
    auto alive = std::make_shared<bool>(true);
    auto upstream_slot = std::make_shared<Stream *>(nullptr);
    struct Cleanup {
        InboundContext &ctx;
        std::shared_ptr<TrackedConnection> &tracked;
        std::shared_ptr<bool> alive;
        // Runs on every return, so the tracker never keeps an entry for a finished client and the
        // callback stops acting.
        ~Cleanup() {
            *alive = false;
            if (tracked)
                ctx.tunnel.tracker().remove(tracked->id);
        }
    } cleanup{ctx, tracked, alive};
    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.tunnel.idle_timeout);
    bool first = true;

    while (true) {
        std::string head_text;
        HeadReadStatus status;
        {
            // The first head must arrive within the handshake timeout and later ones within the
            // keep-alive timeout; the deadline ends with this scope.
            Deadline deadline(ex, first ? ctx.handshake_timeout : ctx.keep_alive_timeout,
                              [&client] { client.close(); });
            status = co_await read_http_head(client, buffer, head_text, ctx.max_header_bytes);
        }
        first = false;
        if (status == HeadReadStatus::TooLarge) {
            co_await client.write(
                asio::buffer(simple_response(431, "Request Header Fields Too Large")), ec);
            co_return;
        }
        if (status != HeadReadStatus::Ok)
            co_return;
        auto head = HttpHead::parse(head_text);
        std::string method, uri, version;
        if (head) {
            auto s1 = head->start_line.find(' ');
            auto s2 = head->start_line.rfind(' ');
            if (s1 != std::string::npos && s2 != s1) {
                method = head->start_line.substr(0, s1);
                uri = head->start_line.substr(s1 + 1, s2 - s1 - 1);
                version = head->start_line.substr(s2 + 1);
            }
        }
        // An empty method also covers a head that failed to parse.
        if (method.empty() || !version.starts_with("HTTP/1.")) {
            co_await client.write(asio::buffer(simple_response(400, "Bad Request")), ec);
            co_return;
        }
        if (ctx.needs_credentials(md.source_ip)) {
            std::string auth = head->get("Proxy-Authorization");
            bool ok = false;
            // The scheme prefix is compared case-insensitively; the decoded text splits at its
            // first colon, so the password may contain colons.
            if (auth.size() > 6 && iequals(std::string_view(auth).substr(0, 6), "Basic ")) {
                if (auto decoded = base64_decode(auth.substr(6))) {
                    auto colon = decoded->find(':');
                    ok = colon != std::string::npos &&
                         ctx.check(decoded->substr(0, colon), decoded->substr(colon + 1));
                }
            }
            if (!ok) {
                co_await client.write(
                    asio::buffer(simple_response(407, "Proxy Authentication Required",
                                                 "Proxy-Authenticate: Basic realm=\"clash\"\r\n")),
                    ec);
                bool wants_close = head->has_token("Connection", "close") ||
                                   head->has_token("Proxy-Connection", "close") ||
                                   version == "HTTP/1.0";
                // The same connection is kept for a retry only when nothing is left to skip: no
                // buffered bytes, no body, and no close requested.
                if (ec || wants_close || !buffer.empty() || head->has("Content-Length") ||
                    head->has("Transfer-Encoding"))
                    co_return; // a body we would have to skip: simpler to start afresh
                continue;
            }
        }

        if (iequals(method, "CONNECT")) {
            // CONNECT targets default to port 443.
            auto target = split_authority(uri, 443);
            if (!target) {
                co_await client.write(asio::buffer(simple_response(400, "Bad Request")), ec);
                co_return;
            }
            md.type = "HTTP Connect";
            fill_target(md, *target);
            bool expired = false;
            std::optional<Dialed> dialed = co_await dial_before_deadline(ctx, client, md, expired);
            if (expired)
                co_return;
            if (!dialed) {
                co_await client.write(asio::buffer(simple_response(502, "Bad Gateway")), ec);
                co_return;
            }
            // The reply echoes the client's own HTTP version.
            std::string ok = version + " 200 Connection established\r\n\r\n";
            co_await client.write(asio::buffer(ok), ec);
            if (ec)
                co_return;
            // Any plain-request upstream from earlier on this connection is dropped; the relay
            // takes the client, the dialled stream, and the leftover client bytes.
            if (tracked) {
                ctx.tunnel.tracker().remove(tracked->id);
                tracked.reset();
            }
            upstream.reset();
            co_await ctx.tunnel.relay(client, std::move(*dialed), md, std::move(buffer));
            co_return;
        }

        auto target = parse_absolute(uri);
        if (!target) {
            co_await client.write(asio::buffer(simple_response(400, "Bad Request")), ec);
            co_return;
        }
        // HTTP/1.1 stays persistent unless a close token is sent; HTTP/1.0 stays persistent only
        // with keep-alive.
        bool keep_alive = version == "HTTP/1.1"
                              ? !head->has_token("Connection", "close") &&
                                    !head->has_token("Proxy-Connection", "close")
                              : head->has_token("Connection", "keep-alive") ||
                                    head->has_token("Proxy-Connection", "keep-alive");
        // For example "example.com:80"; it decides reuse of the upstream and serves as Host when
        // the client sent none.
        std::string key = target->host + ":" + std::to_string(target->port);
        if (!upstream || key != upstream_key) {
            if (tracked) {
                ctx.tunnel.tracker().remove(tracked->id);
                tracked.reset();
            }
            *upstream_slot = nullptr;
            upstream.reset();
            upstream_buffer.clear();
            md.type = "HTTP";
            fill_target(md, *target);
            bool expired = false;
            std::optional<Dialed> dialed = co_await dial_before_deadline(ctx, client, md, expired);
            if (expired)
                co_return;
            if (!dialed) {
                co_await client.write(asio::buffer(simple_response(502, "Bad Gateway")), ec);
                co_return;
            }
            upstream = std::move(dialed->stream);
            upstream_key = key;
            *upstream_slot = upstream.get();
            Stream *client_ptr = &client;
            // The close callback posts to the client's executor and closes both sides only while
            // serve() is still alive.
            tracked = ctx.tunnel.tracker().add(
                md, dialed->chains, dialed->match.rule, dialed->match.rule_payload,
                [ex, alive, client_ptr, upstream_slot] {
                    asio::post(ex, [alive, client_ptr, upstream_slot] {
                        if (!*alive)
                            return;
                        client_ptr->close();
                        if (*upstream_slot)
                            (*upstream_slot)->close();
                    });
                });
        }
        auto &tracker = ctx.tunnel.tracker();
        // Both counters read tracked at call time; it is set whenever control gets here.
        Counter up = [&](std::size_t n) { tracker.add_upload(*tracked, n); };
        Counter down = [&](std::size_t n) { tracker.add_download(*tracked, n); };

        head->start_line = method + " " + target->path + " " + version;
        head->remove("Proxy-Authorization");
        head->remove("Proxy-Connection");
        if (!head->has("Host"))
            head->set("Host", key);
        std::string out = head->serialize();
        Stream &up_stream = *upstream;
        // One idle deadline covers this whole exchange, both directions, and closes both sockets
        // when it expires; each fill() extends it.
        Deadline deadline(ex, idle, [&client, &up_stream] {
            client.close();
            up_stream.close();
        });
        co_await up_stream.write(asio::buffer(out), ec);
        if (ec)
            co_return;
        up(out.size());
        bool ok = true;
        // Chunked framing takes precedence over Content-Length; a request with neither is sent
        // without a body.
        if (head->has_token("Transfer-Encoding", "chunked")) {
            ok = co_await forward_chunked(client, buffer, up_stream, up, deadline, idle);
        } else if (head->has("Content-Length")) {
            auto n = parse_int<std::uint64_t>(head->get("Content-Length"));
            // An unparsable Content-Length cannot be framed, so the client gets 400.
            if (!n) {
                co_await client.write(asio::buffer(simple_response(400, "Bad Request")), ec);
                co_return;
            }
            ok = co_await forward_exact(client, buffer, up_stream, *n, up, deadline, idle);
        }
        if (!ok)
            co_return;

        // The answer: 1xx interim answers are passed on until the final one.
        std::optional<HttpHead> response;
        int code = 0;
        while (true) {
            std::string rtext;
            auto rs =
                co_await read_http_head(up_stream, upstream_buffer, rtext, ctx.max_header_bytes);
            if (rs != HeadReadStatus::Ok) {
                co_await client.write(asio::buffer(simple_response(502, "Bad Gateway")), ec);
                co_return;
            }
            response = HttpHead::parse(rtext);
            // Fewer than 12 bytes cannot hold "HTTP/1.x NNN".
            if (!response || response->start_line.size() < 12) {
                co_await client.write(asio::buffer(simple_response(502, "Bad Gateway")), ec);
                co_return;
            }
            code = http_status_code(response->start_line);
            if (code >= 100 && code < 200 && code != 101) {
                co_await client.write(asio::buffer(rtext), ec);
                if (ec)
                    co_return;
                down(rtext.size());
                continue;
            }
            break;
        }
        bool upstream_closes = response->has_token("Connection", "close") ||
                               response->start_line.starts_with("HTTP/1.0");
        bool chunked = response->has_token("Transfer-Encoding", "chunked");
        bool has_length = response->has("Content-Length");
        // HEAD answers and 204, 304 and 101 carry no body whatever their headers say.
        bool no_body = iequals(method, "HEAD") || code == 204 || code == 304 || code == 101;
        bool until_eof = !no_body && !chunked && !has_length;
        // A body that ends only at end of stream forces close, because the client can see its end
        // only when the connection closes.
        if (!keep_alive || until_eof) {
            response->set("Connection", "close");
            keep_alive = false;
        }
        std::string rhead = response->serialize();
        co_await client.write(asio::buffer(rhead), ec);
        if (ec)
            co_return;
        down(rhead.size());
        // After 101 the upstream bytes already buffered go to the client first. The stream and
        // route details then pass to the relay, with the tracker entry removed and the slot
        // cleared.
        if (code == 101) {
            // Protocol switch (WebSocket through a plain proxy): now it is a raw relay.
            co_await client.write(asio::buffer(upstream_buffer), ec);
            Dialed d{std::move(upstream), tracked->chains,
                     RouteMatch{"", tracked->rule, tracked->rule_payload}};
            ctx.tunnel.tracker().remove(tracked->id);
            tracked.reset();
            *upstream_slot = nullptr;
            co_await ctx.tunnel.relay(client, std::move(d), md, std::move(buffer));
            co_return;
        }
        if (chunked && !no_body) {
            ok = co_await forward_chunked(up_stream, upstream_buffer, client, down, deadline, idle);
        } else if (has_length && !no_body) {
            auto n = parse_int<std::uint64_t>(response->get("Content-Length"));
            ok = n && co_await forward_exact(up_stream, upstream_buffer, client, *n, down, deadline,
                                             idle);
        } else if (until_eof) {
            co_await forward_exact(up_stream, upstream_buffer, client, UINT64_MAX, down, deadline,
                                   idle);
            ok = false;
        }
        if (!ok || !keep_alive)
            co_return;
        // The upstream announced that it will close, so it is dropped and the next request on this
        // client redials.
        if (upstream_closes) {
            ctx.tunnel.tracker().remove(tracked->id);
            tracked.reset();
            *upstream_slot = nullptr;
            upstream.reset();
        }
    }
}

} // namespace core
