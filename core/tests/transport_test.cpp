// Transports below the VMess, VLESS and Trojan protocols: the HTTP/2 stream against v2ray's
// h2 inbound (carrying a hand-built VLESS request), and WebSocket early data against a small
// server in the test that records what the handshake carried.
#include <gtest/gtest.h>

#include <functional>

#include "common/base64.h"
#include "outbound/transport_options.h"
#include "test_support.h"
#include "echo_peers.h"
#include "transport/framing_error.h"
#include "transport/h2_stream.h"
#include "transport/http_head.h"
#include "transport/tcp_stream.h"
#include "transport/tls_stream.h"
#include "transport/websocket_stream.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;

// The same id appears in the v2ray config, in the hand-built request and in the core's VLESS node;
// the server accepts only a matching id.
const char *kVlessUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

/// A VLESS request (no encryption) for TCP to 127.0.0.1:port.
std::string vless_request(std::uint16_t port) {
    // Layout: a version byte 0, the 16 bytes of the id (its 32 hex digits taken in pairs), an
    // addon length of 0, command 1, the port in big-endian order, then address type 1 and four
    // address bytes. The request is 26 bytes in all; for example, port 8080 becomes bytes 0x1f
    // 0x90.
    std::string out(1, '\0');
    std::string hex;
    for (char c : std::string(kVlessUuid))
        if (c != '-')
            hex += c;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    out += std::string("\0\1", 2); // no addons, TCP
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xff);
    out += std::string("\1\x7f\0\0\1", 5); // IPv4 127.0.0.1
    return out;
}

// Uses `use_awaitable`, so a refused connect throws out of the calling coroutine; `run_awaitable`
// and `side_by_side` then rethrow it in the test.
awaitable<StreamPtr> tcp_to(std::uint16_t port) {
    tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                  use_awaitable);
    co_return std::make_unique<TcpStream>(std::move(socket));
}

/// v2ray with a VLESS inbound over HTTP/2 and TLS on `host` and `path`, on a free port.
class V2rayH2 {
public:
    // The PEM files are written before the config that names them, and v2ray starts last. The port
    // is only chosen here, so each test waits with `wait_for_port` before connecting.
    V2rayH2() : port_(free_port()) {
        cert_.write_pem(dir_.path() / "cert.pem", dir_.path() / "key.pem");
        auto conf = dir_.write(
            "v2ray.json",
            R"({"log":{"loglevel":"none"},"inbounds":[{"listen":"127.0.0.1","port":)" +
                std::to_string(port_) + R"(,"protocol":"vless","settings":{"clients":[{"id":")" +
                kVlessUuid + R"("}],"decryption":"none"},"streamSettings":{"network":"h2",)" +
                R"("security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" +
                (dir_.path() / "cert.pem").string() + R"(","keyFile":")" +
                (dir_.path() / "key.pem").string() +
                R"("}]},"httpSettings":{"host":["h2.test"],"path":"/h2path"}}}],)" +
                R"("outbounds":[{"protocol":"freedom","settings":{}}]})");
        process_ = std::make_unique<ChildProcess>("v2ray", std::vector<std::string>{
                                                               "-config", conf.string()});
    }
    std::uint16_t port() const { return port_; }

private:
    // `process_` is declared after `dir_`, so v2ray is stopped before its scratch directory with
    // the certificate and config is removed.
    TempDir dir_;
    SelfSigned cert_;
    std::uint16_t port_;
    std::unique_ptr<ChildProcess> process_;
};

/// An HTTP/2 stream to the server through TLS with ALPN "h2", as a node's transport opens it
/// (texts by value: the coroutine outlives temporaries a caller passes).
awaitable<StreamPtr> open_h2(std::uint16_t port, std::string host, std::string path) {
    // These are the settings a node with network h2 gets. The certificate is self-signed for
    // "localhost", so its check is skipped. The host and path must match the server's
    // httpSettings; otherwise the request is refused, as a later test relies on.
    TransportOptions options;
    options.network = TransportOptions::Network::h2;
    options.tls = true;
    options.tls_options.server_name = "localhost";
    options.tls_options.skip_cert_verify = true;
    options.tls_options.alpn = {"h2"};
    options.h2.hosts = {host};
    options.h2.path = path;
    auto tcp = co_await tcp_to(port);
    co_return co_await open_transport(std::move(tcp), options);
}

using StreamTask = std::function<awaitable<void>(Stream &)>;

/// Opens a stream, then runs `reader` and `writer` on it side by side (the reader first) until
/// both end; what one throws fails the test here.
void side_by_side(std::function<awaitable<StreamPtr>()> open, StreamTask reader,
                  StreamTask writer) {
    // Everything runs on the one thread that calls `run`. The reader is spawned before the writer,
    // so it is already waiting when the writer's first bytes go out. An exception from any of the
    // three coroutines is rethrown inside `io.run` and leaves this function.
    asio::io_context io;
    StreamPtr stream;
    auto rethrow = [](std::exception_ptr e) {
        if (e)
            std::rethrow_exception(e);
    };
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            stream = co_await open();
            asio::co_spawn(io, reader(*stream), rethrow);
            asio::co_spawn(io, writer(*stream), rethrow);
        },
        rethrow);
    io.run();
    // `stream` outlives both tasks because it lives in this frame until `run` returns. It stays
    // empty when opening threw.
    if (stream)
        stream->close();
}

/// Reads until `wanted` bytes came or the stream ends; the error that ended it in `ec`.
awaitable<std::string> read_bytes(Stream &s, std::size_t wanted, error_code &ec) {
    // Can return more than `wanted`, since each read takes up to 32 KiB. On an error it keeps what
    // had arrived and leaves that error in `ec`; a clean end shows as EOF.
    std::string got;
    std::vector<char> buffer(32 * 1024);
    while (got.size() < wanted) {
        auto n = co_await s.read_some(asio::buffer(buffer), ec);
        if (ec)
            break;
        got.append(buffer.data(), n);
    }
    co_return got;
}

TEST(H2Stream, CarriesARequestAndItsAnswerThroughV2ray) {
    if (!have_program("v2ray"))
        GTEST_SKIP() << "v2ray is needed";
    V2rayH2 server;
    ASSERT_TRUE(wait_for_port(server.port(), 10s));
    Origin origin;
    auto answer = run_awaitable([&]() -> awaitable<std::string> {
        auto stream = co_await open_h2(server.port(), "h2.test", "/h2path");
        // The HTTP request follows the VLESS header in the same write; v2ray sends what follows
        // the header to the destination as the first data.
        std::string request = vless_request(origin.port()) +
                              "GET /through-h2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        error_code ec;
        co_await stream->write(asio::buffer(request), ec);
        EXPECT_FALSE(ec) << ec.message();
        std::string got;
        std::vector<char> buffer(4096);
        // Reads until the origin's body appears, because the answer can arrive split over several
        // HTTP/2 DATA frames.
        while (got.find("origin:/through-h2") == std::string::npos) {
            auto n = co_await stream->read_some(asio::buffer(buffer), ec);
            if (ec)
                break;
            got.append(buffer.data(), n);
        }
        stream->close();
        co_return got;
    }());
    ASSERT_GE(answer.size(), 2u);
    EXPECT_EQ(answer.substr(0, 2), std::string("\0\0", 2)); // VLESS answer: version 0, no addons
    EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
    EXPECT_NE(answer.find("origin:/through-h2"), std::string::npos) << answer;
}

// More than both sides' flow control windows in each direction at once: the stream has to
// reopen its window as it reads and wait for the server's while it writes.
TEST(H2Stream, BulkBothWaysPastTheFlowControlWindows) {
    if (!have_program("v2ray"))
        GTEST_SKIP() << "v2ray is needed";
    V2rayH2 server;
    ASSERT_TRUE(wait_for_port(server.port(), 10s));
    TcpEcho echo;
    // Three receive windows' worth of data. The byte pattern is the low byte of i*131 + (i >> 12),
    // so a piece moved by 4096 bytes still differs: byte 0 is 0 and byte 4096 is 1.
    const std::size_t total = 3 * static_cast<std::size_t>(H2Stream::kReceiveWindow);
    std::string payload(total, '\0');
    for (std::size_t i = 0; i < total; ++i)
        payload[i] = static_cast<char>(i * 131 + (i >> 12));
    error_code write_ec, read_ec;
    std::string echoed;
    // The reader wants `total + 2` because the 2-byte VLESS answer comes before the echoed
    // payload.
    side_by_side(
        [&] { return open_h2(server.port(), "h2.test", "/h2path"); },
        [&](Stream &s) -> awaitable<void> { echoed = co_await read_bytes(s, total + 2, read_ec); },
        [&](Stream &s) -> awaitable<void> {
            std::string head = vless_request(echo.port());
            co_await s.write(asio::buffer(head), write_ec);
            // Writes in 32 KiB pieces and stops at the first error, so a stalled window shows up
            // as `write_ec` and not as a hang in one huge write.
            for (std::size_t at = 0; at < total && !write_ec; at += 32 * 1024)
                co_await s.write(
                    asio::buffer(payload.data() + at, std::min<std::size_t>(32 * 1024, total - at)),
                    write_ec);
        });
    EXPECT_FALSE(write_ec) << write_ec.message();
    EXPECT_FALSE(read_ec) << read_ec.message();
    ASSERT_EQ(echoed.size(), total + 2);
    // Compares from offset 2, past the VLESS answer.
    EXPECT_TRUE(echoed.compare(2, std::string::npos, payload) == 0);
}

TEST(H2Stream, ARefusedRequestReadsAsAnError) {
    if (!have_program("v2ray"))
        GTEST_SKIP() << "v2ray is needed";
    V2rayH2 server;
    ASSERT_TRUE(wait_for_port(server.port(), 10s));
    // The path does not match the server's "/h2path", so v2ray answers the stream without passing
    // it on. The request's destination, port 1, is never contacted.
    auto ec = run_awaitable([&]() -> awaitable<error_code> {
        auto stream = co_await open_h2(server.port(), "h2.test", "/wrong-path");
        std::string request = vless_request(1);
        error_code ec;
        co_await stream->write(asio::buffer(request), ec);
        // The refusal can only show once the server answers, so a single byte is read to draw it
        // out.
        if (!ec)
            co_await read_bytes(*stream, 1, ec);
        stream->close();
        co_return ec;
    }());
    EXPECT_EQ(ec, make_error_code(FramingError::h2_refused)) << ec.message();
}

// A VLESS node of a document with network h2, as a subscription writes it, through the core.
TEST(H2Stream, AVlessNodeOverH2CarriesTrafficThroughTheCore) {
    if (!have_program("v2ray"))
        GTEST_SKIP() << "v2ray is needed";
    V2rayH2 server;
    ASSERT_TRUE(wait_for_port(server.port(), 10s));
    Origin origin;
    // The same node expressed as config text; the core must turn h2-opts into the host and path
    // that `open_h2` sets by hand.
    CoreHarness core("mixed-port: $MIXED\nproxies:\n"
                     "  - {name: h2, type: vless, server: 127.0.0.1, port: " +
                     std::to_string(server.port()) + ", uuid: " + kVlessUuid +
                     ", network: h2, tls: true, servername: localhost, skip-cert-verify: true,"
                     " h2-opts: {host: [h2.test], path: /h2path}}\n"
                     "rules: [\"MATCH,h2\"]\n");
    EXPECT_EQ(fetch_connect(core.mixed_port(), "127.0.0.1", origin.port(), "/a"), "origin:/a");
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/b"), "origin:/b");
}

/// An HTTP/2 server for one connection, over plain TCP: takes the client's preface, sends
/// `script` (raw frames), then records the type and flags of each frame the client sends until
/// it closes.
class ScriptedH2Server {
public:
    // Runs on its own thread and blocking calls. The 5-second receive timeout ends the frame loop
    // if the client never closes. The 24-byte preface is read but not checked, then the script
    // goes out in one write. Every later frame is split by its 9-byte header, and its payload is
    // read and dropped.
    explicit ScriptedH2Server(std::string script)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this, script = std::move(script)] {
            tcp::socket s(io_);
            error_code ec;
            acceptor_.accept(s, ec);
            if (ec)
                return;
            timeval tv{5, 0};
            setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string preface(24, '\0');
            asio::read(s, asio::buffer(preface), ec);
            asio::write(s, asio::buffer(script), ec);
            while (!ec) {
                unsigned char head[9];
                asio::read(s, asio::buffer(head), ec);
                if (ec)
                    break;
                // The frame length is the first three header bytes, big-endian: 00 00 08 gives 8.
                std::size_t size = std::size_t(head[0]) << 16 | std::size_t(head[1]) << 8 | head[2];
                std::string payload(size, '\0');
                asio::read(s, asio::buffer(payload), ec);
                frames_.emplace_back(head[3], head[4]);
            }
        });
    }
    ~ScriptedH2Server() { finish(); }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Waits until the client has closed or the timeout has passed, so `frames()` is complete once
    // this returns.
    void finish() {
        if (thread_.joinable())
            thread_.join();
    }
    /// (type, flags) of each frame the client sent after its preface.
    const std::vector<std::pair<int, int>> &frames() const { return frames_; }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::vector<std::pair<int, int>> frames_;
};

// The 9-byte HTTP/2 frame header is a 24-bit length, then type, flags and a 32-bit stream id, all
// big-endian. For example, an empty SETTINGS frame is 00 00 00 04 00 00 00 00 00.
std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                     const std::string &payload) {
    std::string f;
    f += static_cast<char>(payload.size() >> 16);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size());
    f += static_cast<char>(type);
    f += static_cast<char>(flags);
    for (int shift = 24; shift >= 0; shift -= 8)
        f += static_cast<char>(stream >> shift);
    return f + payload;
}
// Big-endian, as HTTP/2 payload fields are: `be32(8)` gives 00 00 00 08.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// How the server ends the stream decides what the reader sees after the data it sent.
TEST(H2Stream, ServerEndingsAndControlFrames) {
    // These are the HTTP/2 frame type codes.
    enum : std::uint8_t { DATA = 0, HEADERS = 1, RST_STREAM = 3, SETTINGS = 4, PING = 6, GOAWAY = 7 };
    // An empty SETTINGS frame on stream 0 is the server's required first frame in every script.
    const std::string settings = h2_frame(SETTINGS, 0, 0, "");
    // HPACK: one byte, index 8 of the static table, is ":status: 200" (0x8d: ":status: 404").
    const std::string ok = h2_frame(HEADERS, 0x4, 1, "\x88");
    const std::string data = h2_frame(DATA, 0, 1, "abc");
    // Flag 0x1 is END_STREAM, a clean end after the data.
    const std::string last_data = h2_frame(DATA, 0x1, 1, "abc");
    // `end` is the error that must end the read once the data in `read` has arrived. In GOAWAY,
    // the first field is the last stream the server processed: 0 drops stream 1, while 1 lets it
    // finish. RST_STREAM carries error code 8 (CANCEL). HEADERS with flags 0x5 ends the stream
    // with a 404.
    struct Case {
        const char *name;
        std::string script;
        std::string read;
        error_code end;
    } cases[] = {
        {"ended", settings + ok + last_data, "abc", asio::error::eof},
        {"reset", settings + ok + data + h2_frame(RST_STREAM, 0, 1, be32(8)), "abc",
         FramingError::h2_reset},
        {"goaway without the stream", settings + h2_frame(GOAWAY, 0, 0, be32(0) + be32(0)), "",
         FramingError::h2_reset},
        {"goaway that lets it finish",
         settings + ok + h2_frame(GOAWAY, 0, 0, be32(1) + be32(0)) + last_data, "abc",
         asio::error::eof},
        {"not found", settings + h2_frame(HEADERS, 0x5, 1, "\x8d"), "", FramingError::h2_refused},
        {"ping answered", settings + h2_frame(PING, 0, 0, "12345678") + ok + last_data, "abc",
         asio::error::eof},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedH2Server server(c.script);
        std::string got;
        error_code end;
        run_awaitable([&]() -> awaitable<int> {
            // Connects over plain TCP without TLS, straight to H2Stream. The write of "hello"
            // opens stream 1 before the read, which asks for more than any script sends and so
            // runs until the stream ends.
            auto stream = co_await H2Stream::connect(co_await tcp_to(server.port()), "h.test", "/");
            const std::string hello = "hello";
            error_code ec;
            co_await stream->write(asio::buffer(hello), ec);
            got = co_await read_bytes(*stream, 1024, end);
            stream->close();
            co_return 0;
        }());
        // Joining first makes the recorded frames final before they are counted.
        server.finish();
        EXPECT_EQ(got, c.read);
        EXPECT_EQ(end, c.end) << end.message();
        auto sent = [&](int type, int flags) {
            return std::count(server.frames().begin(), server.frames().end(),
                              std::pair<int, int>(type, flags));
        };
        if (c.name == std::string("ping answered")) {
            // A received SETTINGS and a received PING must each be answered with the ACK flag,
            // 0x1; each is counted once.
            EXPECT_EQ(sent(SETTINGS, 1), 1); // both acknowledged
            EXPECT_EQ(sent(PING, 1), 1);
        }
    }
}

/// A WebSocket server for one connection: records the handshake, answers it ("101", or "403"
/// when refusing), sends "hello", then collects `expected` bytes of the client's frames.
class EarlyDataServer {
public:
    // `read_until` may read past the head into `in`, so frames the client sends right after its
    // handshake stay there and `read_from` takes them first. The 101 answer carries the accept
    // value computed from the client's key, then an unmasked frame 0x82 (final, binary) of length
    // 5 holding "hello". Client frames are then unmasked and appended until `expected` bytes are
    // collected; with 0, none are read.
    EarlyDataServer(bool refuse, std::size_t expected)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this, refuse, expected] {
            tcp::socket s(io_);
            error_code ec;
            acceptor_.accept(s, ec);
            if (ec)
                return;
            asio::streambuf in;
            auto head_size = asio::read_until(s, in, "\r\n\r\n", ec);
            if (ec)
                return;
            head_.assign(asio::buffers_begin(in.data()),
                         asio::buffers_begin(in.data()) + head_size);
            in.consume(head_size);
            if (refuse) {
                asio::write(s, asio::buffer(std::string("HTTP/1.1 403 Forbidden\r\n\r\n")), ec);
                return;
            }
            auto parsed = HttpHead::parse(head_);
            std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                 "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                 WebSocketStream::accept_for(
                                     parsed ? parsed->get("Sec-WebSocket-Key") : "") +
                                 "\r\n\r\n" + std::string("\x82\x05hello", 7);
            asio::write(s, asio::buffer(answer), ec);
            while (frames_.size() < expected && !ec) {
                unsigned char header[2];
                read_from(s, in, header, 2, ec);
                // Only the 7-bit and 16-bit length forms are read: 126 means that two more bytes
                // hold the length, so bytes 00 0d give 13.
                std::size_t size = header[1] & 0x7f;
                if (size == 126) {
                    unsigned char ext[2];
                    read_from(s, in, ext, 2, ec);
                    size = std::size_t(ext[0]) << 8 | ext[1];
                }
                unsigned char mask[4];
                read_from(s, in, mask, 4, ec);
                std::string body(size, '\0');
                read_from(s, in, body.data(), size, ec);
                // Client frames are masked: each byte is XORed with mask byte i mod 4.
                for (std::size_t i = 0; i < size; ++i)
                    body[i] = static_cast<char>(body[i] ^ mask[i & 3]);
                frames_ += body;
            }
        });
    }
    // A thread still blocked in `accept` is released by a throwaway connection, so the join can
    // return.
    ~EarlyDataServer() {
        if (thread_.joinable()) { // still waiting for a client the test never made
            error_code ec;
            tcp::socket poke(io_);
            poke.connect(acceptor_.local_endpoint(), ec);
            poke.close(ec);
            thread_.join();
        }
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    /// Call after the client is done: waits for the server's thread.
    void finish() {
        if (thread_.joinable())
            thread_.join();
    }
    const std::string &head() const { return head_; }
    const std::string &frames() const { return frames_; }

private:
    // Reads only the shortfall. `transfer_at_least` may bring in more than that, and the extra
    // stays in `in` for the next call.
    static void read_from(tcp::socket &s, asio::streambuf &in, void *out, std::size_t size,
                          error_code &ec) {
        if (in.size() < size)
            asio::read(s, in, asio::transfer_at_least(size - in.size()), ec);
        if (ec)
            return;
        asio::buffer_copy(asio::buffer(out, size), in.data());
        in.consume(size);
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::string head_, frames_;
};

/// base64url without padding, decoded.
std::string from_base64url(std::string text) {
    // Maps the URL alphabet back to the standard one and restores the padding: 22 characters get
    // two '='. Text that fails to decode becomes a marker that cannot equal the expected bytes.
    for (auto &c : text)
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (text.size() % 4)
        text += '=';
    return base64_decode(text).value_or("<not base64>");
}

TEST(WebSocketEarlyData, FirstBytesGoWithTheHandshake) {
    // Bytes that need the URL alphabet's '-' and '_' in base64.
    const std::string data = std::string("\xfb\xff\xfe", 3) + "GET / HTTP/1.1\r\n\r\n";
    struct Case {
        const char *name;
        std::string header;
        std::size_t max;
        std::size_t in_handshake; ///< how many of `data` the handshake carries
    } cases[] = {
        {"all in the header", "Sec-WebSocket-Protocol", 2048, data.size()},
        {"header, rest in a frame", "Sec-WebSocket-Protocol", 8, 8},
        {"in the path", "", 2048, data.size()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes that the handshake does not carry must arrive as ordinary frames. With 21
        // bytes of data and a limit of 8, the header carries 8 and 13 follow in frames.
        EarlyDataServer server(false, data.size() - c.in_handshake);
        WebSocketOptions options;
        options.host = "ws.test";
        options.path = "/ws";
        options.max_early_data = c.max;
        options.early_data_header = c.header;
        std::string hello;
        error_code read_ec, write_ec;
        // The read starts first: it has to wait for the handshake the write sends.
        side_by_side(
            [&]() -> awaitable<StreamPtr> {
                co_return co_await WebSocketStream::connect(co_await tcp_to(server.port()),
                                                            options);
            },
            [&](Stream &s) -> awaitable<void> { hello = co_await read_bytes(s, 5, read_ec); },
            [&](Stream &s) -> awaitable<void> { co_await s.write(asio::buffer(data), write_ec); });
        server.finish();
        EXPECT_FALSE(read_ec) << read_ec.message();
        EXPECT_FALSE(write_ec) << write_ec.message();
        EXPECT_EQ(hello, "hello");
        auto head = HttpHead::parse(server.head());
        ASSERT_TRUE(head) << server.head();
        std::string carried;
        // With no header named, the encoded bytes come straight after "/ws" in the target. `find('
        // ', 4)` locates the space that ends the target, so the substring from offset 7 holds only
        // the encoded bytes.
        if (c.header.empty()) {
            ASSERT_EQ(head->start_line.rfind("GET /ws", 0), 0u) << head->start_line;
            auto target = head->start_line.substr(7, head->start_line.find(' ', 4) - 7);
            carried = from_base64url(target);
        } else {
            carried = from_base64url(head->get(c.header));
            EXPECT_EQ(head->start_line.rfind("GET /ws HTTP/1.1", 0), 0u) << head->start_line;
        }
        EXPECT_EQ(carried, data.substr(0, c.in_handshake));
        EXPECT_EQ(server.frames(), data.substr(c.in_handshake));
    }
}

TEST(WebSocketEarlyData, ARefusedHandshakeFailsTheWriteAndTheWaitingRead) {
    // The server answers 403 and waits for no frames. The write that triggers the handshake and
    // the read already waiting for it must both report the refusal, not EOF.
    EarlyDataServer server(true, 0);
    WebSocketOptions options;
    options.host = "ws.test";
    options.max_early_data = 64;
    options.early_data_header = "Sec-WebSocket-Protocol";
    error_code read_ec, write_ec;
    const std::string first = "first";
    side_by_side(
        [&]() -> awaitable<StreamPtr> {
            co_return co_await WebSocketStream::connect(co_await tcp_to(server.port()), options);
        },
        [&](Stream &s) -> awaitable<void> { co_await read_bytes(s, 1, read_ec); },
        [&](Stream &s) -> awaitable<void> { co_await s.write(asio::buffer(first), write_ec); });
    EXPECT_EQ(write_ec, make_error_code(FramingError::websocket_refused)) << write_ec.message();
    EXPECT_EQ(read_ec, make_error_code(FramingError::websocket_refused)) << read_ec.message();
}

} // namespace
} // namespace core::test
