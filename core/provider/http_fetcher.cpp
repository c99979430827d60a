/*
 * Fetches one resource with an HTTP/1.1 GET. Each hop dials directly or through `options.via`,
 * adds TLS for https, sends a request with `Connection: close`, reads the head, follows a 3xx
 * `Location` up to `max_redirects` times, then reads the body chunked, by Content-Length or until
 * the connection ends, capped at `body_limit`. One `Deadline` spans all hops: its handler closes
 * whatever stream `StreamSlot` points at, so a pending operation fails and the error is reported
 * as "timed out". Every failure is thrown as `std::runtime_error`.
 */
#include "provider/http_fetcher.h"

#include <stdexcept>

#include "common/ascii.h"
#include "common/parse_int.h"
#include "transport/deadline.h"
#include "transport/http_head.h"
#include "transport/http_url.h"
#include "transport/tcp_stream.h"
#include "transport/tls_stream.h"

namespace core {

namespace {
constexpr std::size_t kHeadLimit = 64 * 1024;

/// Closes whichever stream is current when the deadline passes.
struct StreamSlot {
    // Shared with the deadline's handler, which only closes the stream; `Release` in `get` clears
    // this pointer before each hop's stream is destroyed.
    Stream *stream = nullptr;
};

// Appends at most 16384 bytes per read; whatever was read is appended even when `ec` is set.
awaitable<std::size_t> fill(Stream &s, std::string &buffer, error_code &ec) {
    char chunk[16384];
    std::size_t n = co_await s.read_some(asio::buffer(chunk), ec);
    buffer.append(chunk, n);
    co_return n;
}

/// Reads a chunked body from `buffer` (and the stream) into `body`.
awaitable<void> read_chunked(Stream &s, std::string &buffer, std::string &body, std::size_t limit) {
    error_code ec;
    for (;;) {
        std::size_t eol;
        while ((eol = buffer.find("\r\n")) == std::string::npos) {
            // A size line of more than 1024 bytes with no CRLF is rejected instead of buffering
            // without bound.
            if (buffer.size() > 1024)
                throw std::runtime_error("malformed chunked answer");
            co_await fill(s, buffer, ec);
            if (ec)
                throw std::runtime_error("answer ended early: " + ec.message());
        }
        auto parsed_size = chunk_size(std::string_view(buffer).substr(0, eol));
        if (!parsed_size)
            throw std::runtime_error("malformed chunk size");
        std::size_t size = *parsed_size;
        buffer.erase(0, eol + 2);
        // The zero-size chunk ends the body; any trailers are left unread, which is harmless
        // because the connection is closed afterwards.
        if (size == 0)
            co_return; // trailers are not needed
        // Compared without adding: a size near 2^64 would wrap around the sum.
        if (size > limit - body.size())
            throw std::runtime_error("answer larger than " + std::to_string(limit) + " bytes");
        // Waits for the data plus the two bytes that follow it, which are dropped with it.
        while (buffer.size() < size + 2) {
            co_await fill(s, buffer, ec);
            if (ec)
                throw std::runtime_error("answer ended early: " + ec.message());
        }
        body.append(buffer, 0, size);
        buffer.erase(0, size + 2);
    }
}

// `buffer` arrives holding whatever was read past the head.
awaitable<std::string> read_body(Stream &s, const HttpHead &head, std::string &buffer,
                                 std::size_t limit) {
    std::string body;
    error_code ec;
    if (head.has_token("Transfer-Encoding", "chunked")) {
        co_await read_chunked(s, buffer, body, limit);
        co_return body;
    }
    std::string length_text = head.get("Content-Length");
    if (!length_text.empty()) {
        auto parsed_length = parse_int<std::uint64_t>(length_text);
        if (!parsed_length)
            throw std::runtime_error("bad Content-Length");
        std::size_t length = *parsed_length;
        if (length > limit)
            throw std::runtime_error("answer larger than " + std::to_string(limit) + " bytes");
        while (buffer.size() < length) {
            co_await fill(s, buffer, ec);
            if (ec)
                throw std::runtime_error("answer ended early: " + ec.message());
        }
        // Bytes past Content-Length are discarded.
        buffer.resize(length);
        co_return std::move(buffer);
    }
    for (;;) { // delimited by the end of the connection
        if (buffer.size() > limit)
            throw std::runtime_error("answer larger than " + std::to_string(limit) + " bytes");
        co_await fill(s, buffer, ec);
        if (ec == asio::error::eof)
            break;
        if (ec) // a reset or the deadline: the body may be cut short
            throw std::runtime_error("answer ended early: " + ec.message());
    }
    co_return std::move(buffer);
}
} // namespace

// The host is compared case-insensitively, ignoring the port. Moving to another host keeps only
// User-Agent headers; https to http is refused outright.
void HttpFetcher::follow_redirect(const HttpUrl &from, const std::string &location,
                                  std::vector<std::pair<std::string, std::string>> &headers) {
    auto to = parse_http_url(location);
    if (!to)
        throw std::runtime_error("redirected to a URL that is not http(s)");
    if (from.https && !to->https)
        throw std::runtime_error("refused a redirect from https to http: " + location);
    if (ascii_lower(to->host) == ascii_lower(from.host))
        return;
    // A provider's headers often carry a token for its own host only.
    std::erase_if(headers, [](const auto &h) { return !iequals(h.first, "User-Agent"); });
}

awaitable<std::string> HttpFetcher::get(std::string url, const DialContext &ctx, Options options) {
    auto ex = co_await asio::this_coro::executor;
    auto slot = std::make_shared<StreamSlot>();
    Deadline deadline(ex, options.timeout, [slot] {
        if (slot->stream)
            slot->stream->close();
    });
    // Up to `max_redirects + 1` requests in all.
    for (int hop = 0; hop <= options.max_redirects; ++hop) {
        auto parsed = parse_http_url(url);
        if (!parsed)
            throw std::runtime_error("not an http(s) URL");
        StreamPtr stream;
        try {
            if (options.via) {
                Metadata md = Metadata::inner(parsed->host, parsed->port);
                // The proxy dial gets the fetch's timeout rather than the caller's.
                DialContext bounded{ctx.resolver, options.timeout, ctx.proxies};
                std::vector<std::string> chain;
                stream = co_await options.via->dial(md, bounded, chain);
            } else {
                auto socket =
                    co_await connect_tcp(ctx.resolver, parsed->host, parsed->port, options.timeout);
                stream = std::make_unique<TcpStream>(std::move(socket));
            }
            // Pointed at the TCP stream first so the deadline can also interrupt the TLS
            // handshake.
            slot->stream = stream.get();
            if (parsed->https) {
                const TlsOptions tls{parsed->host, false};
                stream = co_await TlsStream::connect(std::move(stream), tls);
                slot->stream = stream.get();
            }
        } catch (const std::exception &e) {
            slot->stream = nullptr;
            throw std::runtime_error(deadline.expired() ? std::string("timed out")
                                                        : std::string(e.what()));
        }
        struct Release {
            std::shared_ptr<StreamSlot> slot;
            ~Release() { slot->stream = nullptr; }
        } release{slot};

        // An IPv6 literal is bracketed, and the port is added only when it is not the scheme's
        // default.
        std::string host =
            parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]" : parsed->host;
        bool default_port = parsed->port == (parsed->https ? 443 : 80);
        if (!default_port)
            host += ":" + std::to_string(parsed->port);
        std::string request = "GET " + parsed->path + " HTTP/1.1\r\nHost: " + host + "\r\n";
        // Only the first User-Agent given is sent; without one, a default is added.
        bool own_agent = false;
        for (const auto &[name, value] : options.headers) {
            bool agent = iequals(name, "User-Agent");
            if (agent && own_agent)
                continue; // one User-Agent: the first of the values given
            own_agent = own_agent || agent;
            request += name + ": " + value + "\r\n";
        }
        if (!own_agent)
            request += "User-Agent: clash.meta\r\n";
        request += "Accept: */*\r\nConnection: close\r\n\r\n";
        error_code ec;
        co_await stream->write(asio::buffer(request), ec);
        if (ec)
            throw std::runtime_error(deadline.expired() ? "timed out" : ec.message());
        std::string buffer, head_text;
        auto status = co_await read_http_head(*stream, buffer, head_text, kHeadLimit);
        if (status != HeadReadStatus::Ok)
            throw std::runtime_error(deadline.expired()                 ? "timed out"
                                     : status == HeadReadStatus::Closed ? "no answer"
                                                                        : "answer head too large");
        auto head = HttpHead::parse(head_text);
        // At least 12 characters guarantees a three-digit status after "HTTP/x.y ", which
        // `substr(9)` below relies on.
        if (!head || head->start_line.size() < 12 || head->start_line.rfind("HTTP/", 0) != 0)
            throw std::runtime_error("malformed answer");
        int code = http_status_code(head->start_line);
        if (code >= 300 && code < 400 && head->has("Location")) {
            std::string location = head->get("Location");
            // A relative Location is joined to the origin only: "a/b" becomes origin + "/a/b", not
            // relative to the current path.
            if (location.rfind("http://", 0) != 0 && location.rfind("https://", 0) != 0) {
                std::string origin = std::string(parsed->https ? "https://" : "http://") + host;
                location = location.front() == '/' ? origin + location : origin + "/" + location;
            }
            // Checked against the previous URL before `url` is replaced.
            follow_redirect(*parsed, location, options.headers);
            url = location;
            stream->close();
            continue;
        }
        // Only 200 is accepted; any other status, 204 included, throws with the status text.
        if (code != 200)
            throw std::runtime_error("server answered " + head->start_line.substr(9));
        std::string body;
        try {
            body = co_await read_body(*stream, *head, buffer, options.body_limit);
        } catch (const std::runtime_error &e) {
            if (deadline.expired())
                throw std::runtime_error("timed out");
            throw;
        }
        stream->close();
        co_return body;
    }
    throw std::runtime_error("too many redirects");
}

} // namespace core
