// http and socks5 upstreams reached over TLS: a TLS terminator in the test (self-signed
// certificate made here) forwards to a second core's plain mixed port.
#include <gtest/gtest.h>

#include <boost/asio/ssl.hpp>

#include "test_support.h"

namespace core::test {
namespace {

namespace ssl = asio::ssl;

/// Accepts TLS on 127.0.0.1 and relays the clear bytes to 127.0.0.1:target.
class TlsTerminator {
public:
    // The certificate is made when `cert_` is constructed, and `cert_` is declared first among the
    // members, so it already exists when the body loads it into `ctx_`. Binding port 0 lets the
    // system choose a free port. The accept loop is queued before the thread starts running the
    // context, so no connection arrives before there is a coroutine waiting for it.
    explicit TlsTerminator(std::uint16_t target)
        : ctx_(ssl::context::tls_server),
          acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), target_(target) {
        SSL_CTX_use_certificate(ctx_.native_handle(), cert_.cert);
        SSL_CTX_use_PrivateKey(ctx_.native_handle(), cert_.key);
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // Stopping the context makes `run` return on the worker thread, so the join cannot block on
    // sessions that are still relaying.
    ~TlsTerminator() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    int handshakes() const { return handshakes_; }

private:
    using TlsSocket = ssl::stream<tcp::socket>;

    // The first accept error ends the loop for good. Each accepted socket then runs in its own
    // detached session, so a slow handshake does not hold up later connections.
    awaitable<void> accept_loop() {
        for (;;) {
            error_code ec;
            tcp::socket s = co_await acceptor_.async_accept(ec_awaitable(ec));
            if (ec)
                co_return;
            asio::co_spawn(io_, session(std::move(s)), asio::detached);
        }
    }

    // Relays one direction in 16 KiB pieces. Bytes read together with an error, such as the last
    // ones before EOF, are still written first. Any read or write error closes both sockets, which
    // makes the opposite pump's pending read fail too, so both directions end together.
    template <class From, class To> static awaitable<void> pump(From &from, To &to) {
        char buf[16384];
        for (;;) {
            error_code ec;
            std::size_t n = co_await from.async_read_some(asio::buffer(buf), ec_awaitable(ec));
            if (n > 0) {
                error_code wec;
                co_await asio::async_write(to, asio::buffer(buf, n), ec_awaitable(wec));
                if (wec)
                    ec = wec;
            }
            if (ec) {
                error_code ignored;
                to.lowest_layer().close(ignored);
                from.lowest_layer().close(ignored);
                co_return;
            }
        }
    }

    // Both streams are held by shared pointers, which the reverse pump captures, so each socket
    // lives as long as either direction still uses it.
    awaitable<void> session(tcp::socket socket) {
        auto tls = std::make_shared<TlsSocket>(std::move(socket), ctx_);
        error_code ec;
        co_await tls->async_handshake(ssl::stream_base::server, ec_awaitable(ec));
        if (ec)
            co_return;
        // Only handshakes that succeed are counted, before the plain side is even tried; the test
        // compares this count across each fetch.
        ++handshakes_;
        auto plain = std::make_shared<tcp::socket>(io_);
        co_await plain->async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), target_),
                                      ec_awaitable(ec));
        if (ec)
            co_return;
        // Relays the upstream core's replies back into TLS while this coroutine relays the
        // client's bytes the other way.
        asio::co_spawn(
            io_, [tls, plain]() -> awaitable<void> { co_await pump(*plain, *tls); },
            asio::detached);
        co_await pump(*tls, *plain);
    }

    SelfSigned cert_;
    asio::io_context io_;
    ssl::context ctx_;
    tcp::acceptor acceptor_;
    std::uint16_t target_;
    std::thread thread_;
    std::atomic<int> handshakes_{0};
};

// Every node points at the terminator, which forwards to the upstream core's plain mixed port. A
// fetch that succeeds therefore crossed TLS twice in the proxy chain: the client's TLS to the
// terminator, then plain to the upstream core.
TEST(TlsUpstreams, HttpAndSocks5OverTls) {
    Origin origin;
    CoreHarness upstream("mixed-port: $MIXED\n");
    TlsTerminator tls(upstream.mixed_port());
    std::string port = std::to_string(tls.port());
    CoreHarness core("mixed-port: $MIXED\nproxies:\n"
                     "  - {name: h, type: http, server: 127.0.0.1, port: " +
                     port +
                     ", tls: true, skip-cert-verify: true}\n"
                     "  - {name: s, type: socks5, server: 127.0.0.1, port: " +
                     port +
                     ", tls: true, skip-cert-verify: true}\n"
                     "  - {name: strict, type: http, server: 127.0.0.1, port: " +
                     port +
                     ", tls: true}\n"
                     "proxy-groups:\n  - {name: G, type: select, proxies: [h, s, strict]}\n"
                     "rules:\n  - MATCH,G\n");
    struct Case {
        const char *node;
        bool works;
    } cases[] = {
        {"h", true},
        {"s", true},
        {"strict", false}, // a self-signed certificate is refused unless told otherwise
    };
    for (const auto &c : cases) {
        ASSERT_EQ(
            core.api("PUT", "/proxies/G", std::string(R"({"name":")") + c.node + "\"}").status,
            204);
        // The count read before the fetch lets a success be credited to this node's TLS and not to
        // an earlier case.
        int before = tls.handshakes();
        auto body = fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/tls");
        EXPECT_EQ(body == "origin:/tls", c.works) << c.node << ": " << body;
        if (c.works) {
            EXPECT_GT(tls.handshakes(), before) << c.node << " did not use TLS";
        }
    }
}

} // namespace
} // namespace core::test
