/*
 * Runs a small HTTP/1.1 server on Boost.Beast that turns each request into an HttpRequest, awaits
 * the HttpHandler, and writes its HttpResult. open binds and listens synchronously; start spawns
 * accept_loop on a strand. Each accepted socket gets its own strand and a session coroutine that
 * reads keep-alive requests under size limits and a 60-second idle timeout. A result with a stream
 * callback is handed a StreamSink. After a WebSocket upgrade that is a WebSocketSink with a reader
 * task watching for the client's close; otherwise it is a ChunkSink writing chunked lines. stop
 * closes the acceptor on the strand, which ends the accept loop.
 */
#include "api/http_server.h"

#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "common/parse_int.h"
#include "common/task_join.h"
#include "transport/http_head.h"

namespace core {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// Names compare case-insensitively and the first match wins. A missing header gives an empty
// string, the same as an empty one.
std::string HttpRequest::header(std::string_view name) const {
    for (const auto &[k, v] : headers)
        if (iequals(k, name))
            return v;
    return {};
}

// Keys compare exactly and the first occurrence wins. fallback is returned only when the key is
// absent, so ?level= yields "" rather than the fallback.
std::string HttpRequest::param(std::string_view name, std::string fallback) const {
    for (const auto &[k, v] : query)
        if (k == name)
            return v;
    return fallback;
}

bool HttpRequest::has_param(std::string_view name) const {
    for (const auto &[k, v] : query)
        if (k == name)
            return true;
    return false;
}

// A % needs two hex digits after it; otherwise, as with "%zz" or a trailing "%4", it is kept as
// is. With plus_is_space, which is used for query parts, "+" becomes a space; paths keep "+".
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            if (auto byte = parse_hex<unsigned>(text.substr(i + 1, 2))) {
                out += static_cast<char>(*byte);
                i += 2;
                continue;
            }
        }
        out += (plus_is_space && c == '+') ? ' ' : c;
    }
    return out;
}

namespace {

constexpr auto kIdle = std::chrono::seconds(60);

// The target is split at the first '?', and the path is decoded without the '+' rule. Each
// '&'-separated part is split at its first '=' into a decoded key and value. A part with no '='
// gets an empty value, empty parts as in "a=1&&b=2" are skipped, and duplicate keys are all kept
// in order.
HttpRequest convert(const http::request<http::string_body> &req) {
    HttpRequest r;
    r.method = std::string(req.method_string());
    std::string_view target(req.target().data(), req.target().size());
    auto q = target.find('?');
    r.path = percent_decode(target.substr(0, q));
    if (q != std::string_view::npos) {
        std::string_view query = target.substr(q + 1);
        while (!query.empty()) {
            auto amp = query.find('&');
            auto part = query.substr(0, amp);
            auto eq = part.find('=');
            if (!part.empty())
                r.query.emplace_back(percent_decode(part.substr(0, eq), true),
                                     eq == std::string_view::npos
                                         ? std::string()
                                         : percent_decode(part.substr(eq + 1), true));
            if (amp == std::string_view::npos)
                break;
            query.remove_prefix(amp + 1);
        }
    }
    for (const auto &f : req)
        r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    r.body = req.body();
    r.websocket = websocket::is_upgrade(req);
    return r;
}

// Each message goes out as one text frame. Once a write fails or the reader task calls
// mark_closed, every send returns false without writing.
class WebSocketSink final : public StreamSink {
public:
    explicit WebSocketSink(websocket::stream<beast::tcp_stream> &ws) : ws_(ws) {}
    awaitable<bool> send(std::string message) override {
        if (closed_)
            co_return false;
        error_code ec;
        ws_.text(true);
        co_await ws_.async_write(asio::buffer(message), ec_awaitable(ec));
        if (ec)
            closed_ = true;
        co_return !closed_;
    }
    bool closed() const override { return closed_; }
    void mark_closed() { closed_ = true; }

private:
    websocket::stream<beast::tcp_stream> &ws_;
    bool closed_ = false;
};

// Each message is written as one HTTP chunk ending in a newline, with a 30-second limit per write.
// A failed write closes the sink for good.
class ChunkSink final : public StreamSink {
public:
    explicit ChunkSink(beast::tcp_stream &stream) : stream_(stream) {}
    awaitable<bool> send(std::string message) override {
        if (closed_)
            co_return false;
        message += '\n';
        error_code ec;
        stream_.expires_after(std::chrono::seconds(30));
        co_await asio::async_write(stream_, http::make_chunk(asio::buffer(message)),
                                   ec_awaitable(ec));
        if (ec)
            closed_ = true;
        co_return !closed_;
    }
    bool closed() const override { return closed_; }

private:
    beast::tcp_stream &stream_;
    bool closed_ = false;
};

} // namespace

// The strand serialises the acceptor's operations. listen is the bound endpoint, copied into every
// request.
struct HttpServer::Impl {
    Impl(asio::io_context &io, HttpHandler handler, Logger &log)
        : io(io), strand(asio::make_strand(io)), acceptor(strand), handler(std::move(handler)),
          log(log) {}

    asio::io_context &io;
    asio::strand<asio::io_context::executor_type> strand;
    tcp::acceptor acceptor;
    HttpHandler handler;
    Logger &log;
    tcp::endpoint listen;

    awaitable<void> accept_loop();
    awaitable<void> session(tcp::socket socket);
    awaitable<void> serve_websocket(beast::tcp_stream stream, http::request<http::string_body> req,
                                    HttpResult result);
    awaitable<void> serve_chunked(beast::tcp_stream &stream, unsigned version, HttpResult result);
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

std::shared_ptr<HttpServer> HttpServer::open(asio::io_context &io, const tcp::endpoint &endpoint,
                                             HttpHandler handler, Logger &log) {
    auto impl = std::make_unique<Impl>(io, std::move(handler), log);
    error_code ec;
    // Each step runs only if the previous one succeeded. The first error becomes a runtime_error
    // naming the endpoint, with "port in use" for an address already taken.
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        impl->acceptor.bind(endpoint, ec);
    if (!ec)
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error(
            "cannot listen on " + endpoint.address().to_string() + ":" +
            std::to_string(endpoint.port()) + ": " +
            (ec == asio::error::address_in_use ? "port in use" : ec.message()));
    // Reading the endpoint back gives the real port when port 0 was requested.
    impl->listen = impl->acceptor.local_endpoint();
    std::shared_ptr<HttpServer> server(new HttpServer(std::move(impl)));
    server->port_ = server->impl_->acceptor.local_endpoint().port();
    return server;
}

void HttpServer::start() {
    // The completion handler holds self, so the server stays alive as long as the accept loop
    // runs.
    auto self = shared_from_this();
    asio::co_spawn(impl_->strand, impl_->accept_loop(),
                   [self, report = LogFailure(impl_->log, "HTTP server stopped: ")](
                       std::exception_ptr e) { report(e); });
}

void HttpServer::stop() {
    auto self = shared_from_this();
    // Closing on the strand keeps this off the accept loop's own steps; the pending accept then
    // fails and the loop returns.
    asio::post(impl_->strand, [self] {
        error_code ignored;
        self->impl_->acceptor.close(ignored);
    });
}

awaitable<void> HttpServer::Impl::accept_loop() {
    while (acceptor.is_open()) {
        error_code ec;
        tcp::socket socket =
            co_await acceptor.async_accept(asio::make_strand(io), ec_awaitable(ec));
        if (ec) {
            // Other accept errors are retried after a 100 ms pause rather than ending the loop.
            if (ec == asio::error::operation_aborted || !acceptor.is_open())
                co_return;
            asio::steady_timer t(strand, std::chrono::milliseconds(100));
            co_await t.async_wait(ec_awaitable(ec));
            continue;
        }
        auto ex = socket.get_executor();
        // Sessions run on their socket's own strand, not the acceptor's, so they proceed in
        // parallel; failures are logged as warnings.
        asio::co_spawn(ex, session(std::move(socket)),
                       LogFailure(log, "controller connection ended: ", LogLevel::Warning));
    }
}

awaitable<void> HttpServer::Impl::session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer(64 * 1024);
    while (true) {
        // A fresh parser is made for each request, while the buffer persists across the loop, so
        // bytes already read for the next request are kept.
        http::request_parser<http::string_body> parser;
        parser.header_limit(32 * 1024);
        parser.body_limit(4 * 1024 * 1024);
        error_code ec;
        stream.expires_after(kIdle);
        co_await http::async_read(stream, buffer, parser, ec_awaitable(ec));
        if (ec) {
            // Headers over 32 KiB or bodies over 4 MiB get a 413 sent as HTTP/1.1. Any other read
            // error, including the idle timeout or the peer closing, just ends the session.
            if (ec == http::error::header_limit || ec == http::error::body_limit) {
                http::response<http::string_body> res{http::status::payload_too_large, 11};
                res.set(http::field::content_type, "application/json");
                res.body() = R"({"message":"Request too large"})";
                res.prepare_payload();
                co_await http::async_write(stream, res, ec_awaitable(ec));
            }
            break;
        }
        auto req = parser.release();
        HttpRequest request = convert(req);
        request.listen = listen;
        request.local = stream.socket().local_endpoint(ec);
        request.peer = stream.socket().remote_endpoint(ec);
        // ec was last set by remote_endpoint; when that call fails the session ends before the
        // handler runs.
        if (ec)
            break;
        HttpResult result = co_await handler(request);
        // The WebSocket path takes ownership of the stream, so the session returns. The chunked
        // path breaks out afterwards, and the send side is then shut down.
        if (result.stream && request.websocket) {
            co_await serve_websocket(std::move(stream), std::move(req), std::move(result));
            co_return;
        }
        if (result.stream) {
            co_await serve_chunked(stream, req.version(), std::move(result));
            break;
        }
        http::response<http::string_body> res{static_cast<http::status>(result.status),
                                              req.version()};
        // Content-Type is left off only for a 204 with an empty body.
        if (!result.body.empty() || result.status != 204)
            res.set(http::field::content_type, result.content_type);
        for (const auto &[k, v] : result.headers)
            res.set(k, v);
        res.body() = std::move(result.body);
        // Keep-alive follows the request's own setting; a write error or a non-keep-alive request
        // ends the loop.
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        stream.expires_after(kIdle);
        co_await http::async_write(stream, res, ec_awaitable(ec));
        if (ec || !req.keep_alive())
            break;
    }
    error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

awaitable<void> HttpServer::Impl::serve_websocket(beast::tcp_stream stream,
                                                  http::request<http::string_body> req,
                                                  HttpResult result) {
    // The idle deadline is cleared, and the WebSocket stream's suggested server timeouts take
    // over.
    stream.expires_never();
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // The result's headers are added to the upgrade response through the decorator.
    auto extra = result.headers;
    ws.set_option(websocket::stream_base::decorator([extra](websocket::response_type &res) {
        for (const auto &[k, v] : extra)
            res.set(k, v);
    }));
    error_code ec;
    co_await ws.async_accept(req, ec_awaitable(ec));
    if (ec)
        co_return;
    WebSocketSink sink(ws);
    auto ex = co_await asio::this_coro::executor;
    // Reading notices the client's close frame (and answers pings) while the producer writes.
    TaskJoin reader(ex, log, "WebSocket reader stopped: ");
    reader.spawn([&ws, &sink]() -> awaitable<void> {
        beast::flat_buffer b;
        error_code rec;
        while (!rec) {
            co_await ws.async_read(b, ec_awaitable(rec));
            b.clear();
        }
        // Any read error, including the one after the client's close frame, marks the sink closed,
        // so the producer's next send returns false.
        sink.mark_closed();
    });
    // An exception from the producer is logged, and shutdown continues as usual.
    try {
        co_await result.stream(sink);
    } catch (const std::exception &e) {
        log.warn(std::string("stream ended: ") + e.what());
    }
    // A close frame is sent only if the sink is not yet closed. The TCP socket is closed either
    // way, which fails the reader's pending read so reader.wait can return.
    if (!sink.closed()) {
        co_await ws.async_close(websocket::close_code::normal, ec_awaitable(ec));
    }
    beast::get_lowest_layer(ws).close();
    co_await reader.wait();
}

awaitable<void> HttpServer::Impl::serve_chunked(beast::tcp_stream &stream, unsigned version,
                                                HttpResult result) {
    // The header goes out first with chunked encoding, and each sink send adds one chunk. The
    // final zero-length chunk is written only if no write failed.
    http::response<http::empty_body> res{static_cast<http::status>(result.status), version};
    res.set(http::field::content_type, result.content_type);
    for (const auto &[k, v] : result.headers)
        res.set(k, v);
    res.chunked(true);
    http::response_serializer<http::empty_body> sr{res};
    error_code ec;
    stream.expires_after(std::chrono::seconds(30));
    co_await http::async_write_header(stream, sr, ec_awaitable(ec));
    if (ec)
        co_return;
    ChunkSink sink(stream);
    co_await result.stream(sink);
    if (!sink.closed()) {
        stream.expires_after(std::chrono::seconds(30));
        co_await asio::async_write(stream, http::make_chunk_last(), ec_awaitable(ec));
    }
}

} // namespace core
