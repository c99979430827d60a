#include "group/delay_probe.h"

#include <atomic>

#include "transport/deadline.h"
#include "transport/tls_stream.h"

namespace core {

std::optional<HttpUrl> parse_http_url(const std::string &text) {
    HttpUrl u;
    std::string rest;
    if (text.rfind("http://", 0) == 0) {
        rest = text.substr(7);
    } else if (text.rfind("https://", 0) == 0) {
        rest = text.substr(8);
        u.https = true;
        u.port = 443;
    } else {
        return std::nullopt;
    }
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos)
        u.path = rest.substr(slash);
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        u.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            try {
                int p = std::stoi(authority.substr(close + 2));
                if (p <= 0 || p > 65535)
                    return std::nullopt;
                u.port = static_cast<std::uint16_t>(p);
            } catch (const std::exception &) {
                return std::nullopt;
            }
        }
    } else {
        auto colon = authority.rfind(':');
        u.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            try {
                int p = std::stoi(authority.substr(colon + 1));
                if (p <= 0 || p > 65535)
                    return std::nullopt;
                u.port = static_cast<std::uint16_t>(p);
            } catch (const std::exception &) {
                return std::nullopt;
            }
        }
    }
    if (u.host.empty())
        return std::nullopt;
    return u;
}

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
    auto alive = std::make_shared<bool>(true);
    auto raw_slot = std::make_shared<Stream *>(nullptr);
    timer->async_wait([alive, raw_slot, &expired](error_code e) {
        if (e || !*alive)
            return;
        expired = true;
        if (*raw_slot)
            (*raw_slot)->close();
    });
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
        if (expired)
            throw DialError("timeout");
        if (parsed->https) {
            const TlsOptions tls{parsed->host, false}; // named: see coroutine temporaries
            stream = co_await TlsStream::connect(std::move(stream), tls);
            raw = stream.get();
            *raw_slot = raw;
        }
        std::string host =
            parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]" : parsed->host;
        std::string request = "HEAD " + parsed->path + " HTTP/1.1\r\nHost: " + host +
                              "\r\nUser-Agent: clash-core\r\nConnection: close\r\n\r\n";
        co_await stream->write(asio::buffer(request), ec);
        // "HTTP/1.1 204": the status code ends at the twelfth byte.
        constexpr std::size_t kStatusEnd = 12;
        char buf[64];
        std::size_t n = 0;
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
        int status = std::atoi(std::string(buf + 9, 3).c_str());
        if (!expected.accepts(status))
            throw DialError("answered " + std::to_string(status) + ", not an expected status");
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        result.delay_ms = static_cast<int>(std::max<long long>(ms, 1));
    } catch (const std::exception &e) {
        result.timed_out = expired || std::chrono::steady_clock::now() - start >= timeout;
        result.error = result.timed_out ? "timeout" : e.what();
    }
    if (stream)
        stream->close();
    *raw_slot = nullptr;
    proxy.record_delay(result.delay_ms);
    co_return result;
}

awaitable<void> run_all(std::vector<std::function<awaitable<void>()>> tasks) {
    auto ex = co_await asio::this_coro::executor;
    if (tasks.empty())
        co_return;
    auto remaining = std::make_shared<std::atomic<std::size_t>>(tasks.size());
    auto done =
        std::make_shared<asio::steady_timer>(ex, std::chrono::steady_clock::time_point::max());
    for (auto &task : tasks) {
        asio::co_spawn(ex, std::move(task), [remaining, done](std::exception_ptr) {
            if (--*remaining == 0)
                done->cancel();
        });
    }
    error_code ec;
    while (*remaining > 0)
        co_await done->async_wait(ec_awaitable(ec));
}

} // namespace core
