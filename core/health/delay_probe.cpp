/*
 * Times one HTTP HEAD through a proxy: it dials the test URL's host, wraps the stream in TLS for
 * https, sends the request and reads until the status code arrives, with one timer bounding the
 * whole exchange. When the timer fires it closes whichever stream is current, so a pending read or
 * write fails. The Disarm guard clears a shared flag so a late callback returns without touching
 * this frame. Every outcome, success or failure, is recorded on the proxy.
 */
#include "health/delay_probe.h"

#include "transport/deadline.h"
#include "transport/http_head.h"
#include "transport/tls_stream.h"

namespace core {

awaitable<DelayResult> probe_delay(Proxy &proxy, const std::string &url,
                                   std::chrono::milliseconds timeout, const DialContext &ctx,
                                   const ExpectedStatus &expected) {
    DelayResult result;
    auto parsed = parse_http_url(url);
    if (!parsed) {
        result.error = "bad test URL " + url;
        co_return result;
    }
    Metadata md = Metadata::inner(parsed->host, parsed->port);
    error_code ec;

    auto ex = co_await asio::this_coro::executor;
    auto start = std::chrono::steady_clock::now();
    // The whole test shares one bound; the dial gets it as its connect timeout.
    DialContext bounded{ctx.resolver, timeout, ctx.proxies};
    StreamPtr stream;
    Stream *raw = nullptr;
    bool expired = false;
    auto timer = std::make_shared<asio::steady_timer>(ex, timeout);
    // Heap-held so the timer callback can check them safely even after the coroutine frame is
    // gone; raw_slot follows the stream as it changes from dial result to TLS wrapper.
    auto alive = std::make_shared<bool>(true);
    auto raw_slot = std::make_shared<Stream *>(nullptr);
    timer->async_wait([alive, raw_slot, &expired](error_code e) {
        if (e || !*alive)
            return;
        expired = true;
        if (*raw_slot)
            (*raw_slot)->close();
    });
    // Runs on every exit, exceptions included; after it, a firing callback sees alive false and
    // returns before writing `expired`.
    struct Disarm {
        std::shared_ptr<bool> alive;
        std::shared_ptr<asio::steady_timer> timer;
        ~Disarm() {
            *alive = false;
            timer->cancel();
        }
    } disarm{alive, timer};
    try {
        std::vector<std::string> chain;
        stream = co_await proxy.dial(md, bounded, chain);
        raw = stream.get();
        *raw_slot = raw;
        // The timer may have fired during the dial, before any stream was published for it to
        // close, so the probe ends here.
        if (expired)
            throw DialError("timeout");
        if (parsed->https) {
            const TlsOptions tls{parsed->host, false}; // named: see coroutine temporaries
            stream = co_await TlsStream::connect(std::move(stream), tls);
            raw = stream.get();
            *raw_slot = raw;
        }
        // An IPv6 literal is bracketed for the Host header, e.g. ::1 becomes [::1].
        std::string host =
            parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]" : parsed->host;
        std::string request = "HEAD " + parsed->path + " HTTP/1.1\r\nHost: " + host +
                              "\r\nUser-Agent: clash-core\r\nConnection: close\r\n\r\n";
        co_await stream->write(asio::buffer(request), ec);
        // "HTTP/1.1 204": the status code ends at the twelfth byte.
        constexpr std::size_t kStatusEnd = 12;
        char buf[64];
        std::size_t n = 0;
        // Stops once 12 bytes are in, on error, or on end of stream (a zero-byte read); the
        // 64-byte buffer leaves room for a larger first read.
        while (!ec && n < kStatusEnd) {
            std::size_t got = co_await stream->read_some(asio::buffer(buf + n, sizeof buf - n), ec);
            if (got == 0)
                break;
            n += got;
        }
        if (expired)
            throw DialError("timeout");
        if (n < kStatusEnd || std::string_view(buf, 5) != "HTTP/")
            throw DialError(ec && n == 0 ? ec.message() : "no HTTP answer");
        int status = http_status_code(std::string_view(buf, n));
        if (!expected.accepts(status))
            throw DialError("answered " + std::to_string(status) + ", not an expected status");
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        // Clamped to 1 ms so a sub-millisecond answer still counts as a measurement.
        result.delay_ms = static_cast<int>(std::max<long long>(ms, 1));
    } catch (const std::exception &e) {
        // Counts as a timeout if the timer fired or the bound elapsed, e.g. a reset reported 5000
        // ms into a 5000 ms probe.
        result.timed_out = expired || std::chrono::steady_clock::now() - start >= timeout;
        result.error = result.timed_out ? "timeout" : e.what();
    }
    if (stream)
        stream->close();
    *raw_slot = nullptr;
    // On failure delay_ms is empty, so the history records a failed check.
    proxy.record_delay(result.delay_ms);
    co_return result;
}

} // namespace core
