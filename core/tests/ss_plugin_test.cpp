// Shadowsocks plugins, client side. The framing of simple-obfs (both modes), WebSocket and
// Mux.Cool against scripted servers: answers split at every boundary, answers no such server
// sends. Then the core's Shadowsocks nodes through Debian's obfs-server and v2ray-plugin in
// front of ss-server.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "echo_peers.h"
#include "test_support.h"
#include "transport/framing_error.h"
#include "transport/mux_cool_stream.h"
#include "transport/obfs_http_stream.h"
#include "transport/obfs_tls_stream.h"
#include "transport/websocket_stream.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;

/// An in-memory server: reads hand out `answer` at most `piece` bytes at a time, then EOF;
/// every write is kept. `answer_to`, when given, makes the answer from the first write.
class ScriptedStream final : public Stream {
public:
    using AnswerTo = std::function<std::string(const std::string &first_write)>;
    ScriptedStream(asio::any_io_executor ex, std::string answer, std::size_t piece,
                   std::vector<std::string> &writes, AnswerTo answer_to = {})
        : ex_(std::move(ex)), answer_(std::move(answer)), piece_(piece), writes_(writes),
          answer_to_(std::move(answer_to)) {}

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override {
        ec = {};
        if (at_ == answer_.size()) {
            ec = asio::error::eof;
            co_return 0;
        }
        std::size_t n = std::min({piece_, buffer.size(), answer_.size() - at_});
        std::memcpy(buffer.data(), answer_.data() + at_, n);
        at_ += n;
        co_return n;
    }
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override {
        ec = {};
        writes_.emplace_back(static_cast<const char *>(buffer.data()), buffer.size());
        if (answer_to_ && writes_.size() == 1)
            answer_ = answer_to_(writes_.front());
        co_return;
    }
    void shutdown_send() override {}
    void close() override {}
    asio::any_io_executor executor() override { return ex_; }

private:
    asio::any_io_executor ex_;
    std::string answer_;
    std::size_t piece_;
    std::size_t at_ = 0;
    std::vector<std::string> &writes_;
    AnswerTo answer_to_;
};

struct Exchange {
    std::string read; ///< everything the wrapped stream returned
    error_code end;   ///< how reading ended
    std::vector<std::string> writes;
};

/// Wraps a scripted server in the stream `Wrap` makes, writes `sent` (in writes of at most
/// `write_size`), reads until an error, then writes `sent_after`.
template <class Wrap>
Exchange exchange(Wrap wrap, const std::string &answer, std::size_t piece, const std::string &sent,
                  std::size_t write_size, std::size_t read_size = 4096,
                  const std::string &sent_after = {}) {
    Exchange out;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            StreamPtr s = wrap(std::make_unique<ScriptedStream>(ex, answer, piece, out.writes));
            error_code ec;
            for (std::size_t at = 0; at < sent.size() && !ec; at += write_size)
                co_await s->write(
                    asio::buffer(sent.data() + at, std::min(write_size, sent.size() - at)), ec);
            std::vector<char> buffer(read_size);
            while (!ec) {
                std::size_t n = co_await s->read_some(asio::buffer(buffer), ec);
                out.read.append(buffer.data(), n);
            }
            out.end = ec;
            if (!sent_after.empty())
                co_await s->write(asio::buffer(sent_after), ec);
        },
        asio::detached);
    io.run();
    return out;
}

std::string record(std::uint8_t type, const std::string &body) {
    std::string r{char(type), 0x03, 0x03, char(body.size() >> 8), char(body.size() & 0xff)};
    return r + body;
}

/// What obfs-server sends first: ServerHello, ChangeCipherSpec, and a "finished" handshake
/// record that carries the first data.
std::string server_hello(const std::string &first) {
    std::string hello = record(0x16, std::string(91, '\x02'));
    hello[2] = 0x01; // the ServerHello record says TLS 1.0, as obfs-server's does
    return hello + record(0x14, "\x01") + record(0x16, first);
}

std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    std::mt19937 rng(7);
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

auto tls_wrap(const std::string &host) {
    return [host](StreamPtr inner) -> StreamPtr {
        return std::make_unique<ObfsTlsStream>(std::move(inner), host);
    };
}

auto http_wrap(const std::string &host) {
    return [host](StreamPtr inner) -> StreamPtr {
        return std::make_unique<ObfsHttpStream>(std::move(inner), host);
    };
}

std::size_t be16(const std::string &s, std::size_t at) {
    return std::size_t(std::uint8_t(s[at])) << 8 | std::uint8_t(s[at + 1]);
}

TEST(ObfsTls, AnswersAreUnwrappedAcrossEveryReadBoundary) {
    std::string big = patterned(ObfsTlsStream::max_record);
    std::string answer = server_hello("first ") + record(0x17, "second ") + record(0x17, "") +
                         record(0x17, big) + record(0x17, "last");
    std::string expected = "first second " + big + "last";
    for (std::size_t piece : {1, 2, 4, 5, 6, 97, 107, 4096, 100000}) {
        for (std::size_t read_size : {1, 3, 16384}) {
            auto got = exchange(tls_wrap("bing.com"), answer, piece, "x", 1, read_size);
            EXPECT_TRUE(got.read == expected) << "piece " << piece << ", read " << read_size;
            EXPECT_EQ(got.end, asio::error::eof) << got.end.message();
        }
    }
}

TEST(ObfsTls, AnswersThatAreNotAnObfsServersAreRefused) {
    struct Case {
        const char *name;
        std::string answer;
        FramingError error;
    } cases[] = {
        {"a web server", "HTTP/1.1 400 Bad Request\r\n\r\n", FramingError::obfs_not_tls},
        {"an alert", record(0x15, "\x02\x28"), FramingError::obfs_not_tls},
        {"a record longer than TLS allows", std::string("\x17\x03\x03\xff\xff", 5),
         FramingError::obfs_not_tls},
        {"ends inside a header", server_hello("a") + "\x17\x03", FramingError::obfs_truncated},
        {"ends inside a body", server_hello("a") + record(0x17, "abcdef").substr(0, 8),
         FramingError::obfs_truncated},
    };
    for (const auto &c : cases) {
        for (std::size_t piece : {1, 4096}) {
            auto got = exchange(tls_wrap("bing.com"), c.answer, piece, "x", 1);
            EXPECT_EQ(got.end, make_error_code(c.error)) << c.name << ": " << got.end.message();
        }
    }
}

// obfs-server finds the first write at a fixed place in the ClientHello: the lengths and the
// fixed-size fields must be exactly where it looks.
TEST(ObfsTls, WritesAreAClientHelloCarryingTheFirstBytesThenRecords) {
    const std::string host = "cdn.example.com";
    std::string sent = patterned(40000);
    auto got = exchange(tls_wrap(host), server_hello(""), 4096, sent, sent.size());
    ASSERT_GE(got.writes.size(), 2u);
    const std::string &hello = got.writes[0];
    EXPECT_EQ(hello.substr(0, 3), std::string("\x16\x03\x01", 3));
    EXPECT_EQ(be16(hello, 3), hello.size() - 5);
    EXPECT_EQ(hello[5], 0x01);
    EXPECT_EQ(be16(hello, 7), hello.size() - 9);
    EXPECT_EQ(std::uint8_t(hello[43]), 32u);         // session id length
    EXPECT_EQ(be16(hello, 76), 56u);                 // cipher suites
    EXPECT_EQ(be16(hello, 136), hello.size() - 138); // extensions
    EXPECT_EQ(be16(hello, 138), 0x0023u);            // the session ticket comes first
    std::size_t ticket = be16(hello, 140);
    EXPECT_EQ(ticket, ObfsTlsStream::ticket_room(host));
    EXPECT_LE(hello.size() - 5, ObfsTlsStream::max_record);
    EXPECT_NE(hello.find(host, 142 + ticket), std::string::npos);

    std::string carried = hello.substr(142, ticket);
    for (std::size_t i = 1; i < got.writes.size(); ++i) {
        const std::string &r = got.writes[i];
        ASSERT_GE(r.size(), 5u);
        EXPECT_EQ(r.substr(0, 3), std::string("\x17\x03\x03", 3));
        EXPECT_EQ(be16(r, 3), r.size() - 5);
        EXPECT_LE(r.size() - 5, ObfsTlsStream::max_record);
        carried += r.substr(5);
    }
    EXPECT_TRUE(carried == sent);

    // A short first write fits the hello whole; the next write is one record.
    got = exchange(tls_wrap(host), server_hello(""), 4096, "abcdefgh", 4);
    ASSERT_EQ(got.writes.size(), 2u);
    EXPECT_EQ(got.writes[0].substr(142, be16(got.writes[0], 140)), "abcd");
    EXPECT_EQ(got.writes[1], record(0x17, "efgh"));
}

TEST(ObfsHttp, TheAnswerHeadIsDroppedWhereverItIsSplit) {
    std::string body = patterned(5000);
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nServer: nginx/1.9.7\r\n"
                         "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n" +
                         body;
    for (std::size_t piece : {1, 2, 3, 4, 33, 120, 100000}) {
        auto got = exchange(http_wrap("bing.com:8388"), answer, piece, "first", 5, 7);
        EXPECT_TRUE(got.read == body) << "piece " << piece;
        EXPECT_EQ(got.end, asio::error::eof) << got.end.message();
    }
}

TEST(ObfsHttp, TheFirstWriteIsTheBodyOfAnUpgradeRequest) {
    auto got =
        exchange(http_wrap("bing.com:8388"), "HTTP/1.1 101 OK\r\n\r\n", 100, "hello world", 5);
    ASSERT_EQ(got.writes.size(), 3u);
    const std::string &request = got.writes[0];
    auto head_end = request.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    EXPECT_EQ(request.substr(head_end + 4), "hello");
    EXPECT_EQ(request.rfind("GET / HTTP/1.1\r\n", 0), 0u);
    for (const char *line : {"\r\nHost: bing.com:8388\r\n", "\r\nUpgrade: websocket\r\n",
                             "\r\nConnection: Upgrade\r\n", "\r\nContent-Length: 5\r\n"})
        EXPECT_NE(request.find(line), std::string::npos) << line;
    EXPECT_EQ(got.writes[1], " worl");
    EXPECT_EQ(got.writes[2], "d");
}

TEST(ObfsHttp, AnswersThatDoNotSwitchProtocolsAreRefused) {
    struct Case {
        const char *name;
        std::string answer;
    } cases[] = {
        {"a web page", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"},
        {"a refusal", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"ends before the head does", "HTTP/1.1 101 Switching Protocols\r\n"},
        {"nothing", ""},
        {"no end of head", std::string(20000, 'a')},
    };
    for (const auto &c : cases) {
        auto got = exchange(http_wrap("bing.com"), c.answer, 512, "x", 1);
        EXPECT_EQ(got.end, make_error_code(FramingError::obfs_not_switched))
            << c.name << ": " << got.end.message();
        EXPECT_EQ(got.read, "") << c.name;
    }
}

// --- WebSocket -------------------------------------------------------------------------------

/// A server's frame: unmasked unless `mask` is given.
std::string ws_frame(std::uint8_t first, const std::string &body,
                     std::optional<std::array<std::uint8_t, 4>> mask = std::nullopt) {
    std::string f{char(first)};
    std::uint8_t mask_bit = mask ? 0x80 : 0;
    if (body.size() < 126) {
        f += char(mask_bit | body.size());
    } else if (body.size() <= 0xffff) {
        f += char(mask_bit | 126);
        f += char(body.size() >> 8);
        f += char(body.size() & 0xff);
    } else {
        f += char(mask_bit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += char(std::uint64_t(body.size()) >> shift);
    }
    std::string payload = body;
    if (mask) {
        f.append(reinterpret_cast<const char *>(mask->data()), 4);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = char(payload[i] ^ (*mask)[i & 3]);
    }
    return f + payload;
}

/// A client frame as written: FIN and opcode, the masked body.
struct ClientFrame {
    std::uint8_t first = 0;
    std::string body;
    std::size_t size = 0; ///< bytes the frame took
};

std::optional<ClientFrame> parse_client_frame(const std::string &s) {
    if (s.size() < 2 || !(s[1] & 0x80))
        return std::nullopt;
    ClientFrame f;
    f.first = std::uint8_t(s[0]);
    std::uint64_t length = s[1] & 0x7f;
    std::size_t at = 2;
    if (length == 126) {
        length = be16(s, 2);
        at = 4;
    } else if (length == 127) {
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = length << 8 | std::uint8_t(s[2 + i]);
        at = 10;
    }
    if (s.size() < at + 4 + length)
        return std::nullopt;
    std::string mask = s.substr(at, 4);
    f.body = s.substr(at + 4, length);
    for (std::size_t i = 0; i < f.body.size(); ++i)
        f.body[i] = char(f.body[i] ^ mask[i & 3]);
    f.size = at + 4 + length;
    return f;
}

auto websocket_wrap() {
    return [](StreamPtr inner) -> StreamPtr {
        return std::make_unique<WebSocketStream>(std::move(inner), std::string());
    };
}

TEST(WebSocket, ServerFramesAreUnwrappedAcrossEveryReadBoundary) {
    std::string mid = patterned(300), big = patterned(70000);
    std::string answer = ws_frame(0x82, "hello ") + ws_frame(0x89, "p1") + ws_frame(0x81, "text ") +
                         ws_frame(0x82, "") + ws_frame(0x02, mid) + ws_frame(0x80, big) +
                         ws_frame(0x8a, "pong") +
                         ws_frame(0x82, "masked", std::array<std::uint8_t, 4>{1, 2, 3, 4}) +
                         ws_frame(0x88, "\x03\xe8") + ws_frame(0x82, "after close");
    std::string expected = "hello text " + mid + big + "masked";
    for (std::size_t piece : {1, 2, 3, 9, 131, 4096, 100000}) {
        auto got = exchange(websocket_wrap(), answer, piece, "", 1, 4096, "next");
        EXPECT_TRUE(got.read == expected) << "piece " << piece;
        EXPECT_EQ(got.end, asio::error::eof) << got.end.message();
        // The ping is answered with the next write, before its data.
        ASSERT_EQ(got.writes.size(), 1u);
        auto pong = parse_client_frame(got.writes[0]);
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->first, 0x8a);
        EXPECT_EQ(pong->body, "p1");
        auto data = parse_client_frame(got.writes[0].substr(pong->size));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->body, "next");
    }
}

TEST(WebSocket, FramesNoServerSendsAreRefused) {
    struct Case {
        const char *name;
        std::string answer;
    } cases[] = {
        {"a reserved bit", ws_frame(0xc2, "x")},
        {"an unknown opcode", ws_frame(0x83, "x")},
        {"a long control frame", ws_frame(0x89, std::string(126, 'p'))},
        {"a fragmented control frame", ws_frame(0x09, "p")},
    };
    for (const auto &c : cases) {
        auto got = exchange(websocket_wrap(), ws_frame(0x82, "ok") + c.answer, 1, "", 1);
        EXPECT_EQ(got.read, "ok") << c.name;
        EXPECT_EQ(got.end, make_error_code(FramingError::websocket_bad_frame))
            << c.name << ": " << got.end.message();
    }
}

TEST(WebSocket, WritesAreMaskedBinaryFramesOfAnySize) {
    for (std::size_t size : {1, 5, 125, 126, 300, 65535, 65536, 70000}) {
        std::string sent = patterned(size);
        auto got = exchange(websocket_wrap(), "", 1, sent, sent.size());
        ASSERT_EQ(got.writes.size(), 1u) << size;
        auto frame = parse_client_frame(got.writes[0]);
        ASSERT_TRUE(frame) << size;
        EXPECT_EQ(frame->first, 0x82) << size;
        EXPECT_EQ(frame->size, got.writes[0].size()) << size;
        EXPECT_TRUE(frame->body == sent) << size;
    }
}

TEST(WebSocket, TheHandshakeChecksTheServersAnswer) {
    // The RFC's example key and answer.
    EXPECT_EQ(WebSocketStream::accept_for("dGhlIHNhbXBsZSBub25jZQ=="),
              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    auto key_of = [](const std::string &request) {
        auto at = request.find("Sec-WebSocket-Key: ") + 19;
        return request.substr(at, request.find("\r\n", at) - at);
    };
    auto switching = [&](const std::string &request) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
               WebSocketStream::accept_for(key_of(request)) + "\r\n\r\n" + ws_frame(0x82, "first");
    };
    struct Case {
        const char *name;
        ScriptedStream::AnswerTo answer;
        std::string error; ///< empty: the handshake succeeds
    } cases[] = {
        {"switches", switching, ""},
        {"a wrong accept",
         [](const std::string &) {
             return std::string("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: "
                                "AAAA\r\n\r\n");
         },
         "Sec-WebSocket-Accept does not match"},
        {"not found",
         [](const std::string &) { return std::string("HTTP/1.1 404 Not Found\r\n\r\n"); },
         "answered 'HTTP/1.1 404 Not Found'"},
        {"closes", [](const std::string &) { return std::string(); },
         "closed during the handshake"},
    };
    WebSocketOptions options{"cdn.example.com", "/ws?x=1", {{"User-Agent", "test"}}};
    for (const auto &c : cases) {
        std::vector<std::string> writes;
        std::string error, first;
        try {
            first = run_awaitable([&]() -> awaitable<std::string> {
                auto ex = co_await asio::this_coro::executor;
                auto s = co_await WebSocketStream::connect(
                    std::make_unique<ScriptedStream>(ex, "", 7, writes, c.answer), options);
                char buf[5];
                error_code ec;
                co_await read_exact(*s, asio::buffer(buf), ec);
                co_return ec ? std::string() : std::string(buf, sizeof buf);
            }());
        } catch (const std::runtime_error &e) {
            error = e.what();
        }
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.name;
            EXPECT_EQ(first, "first") << c.name;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        }
        ASSERT_FALSE(writes.empty()) << c.name;
        EXPECT_EQ(writes[0].rfind("GET /ws?x=1 HTTP/1.1\r\n", 0), 0u) << c.name;
        for (const char *line : {"\r\nHost: cdn.example.com\r\n", "\r\nUser-Agent: test\r\n",
                                 "\r\nSec-WebSocket-Version: 13\r\n"})
            EXPECT_NE(writes[0].find(line), std::string::npos) << c.name << ": " << line;
    }
    // A Host among the headers replaces the default one.
    EXPECT_EQ(WebSocketStream::request({"a.example", "/", {{"host", "b.example"}}}, "k")
                  .find("Host: a.example"),
              std::string::npos);
}

// --- Mux.Cool --------------------------------------------------------------------------------

std::string mux_frame(std::uint16_t session, std::uint8_t status, const std::string *data) {
    std::string meta{char(session >> 8), char(session & 0xff), char(status), char(data ? 1 : 0)};
    std::string f{char(meta.size() >> 8), char(meta.size() & 0xff)};
    f += meta;
    if (data)
        f += std::string{char(data->size() >> 8), char(data->size() & 0xff)} + *data;
    return f;
}

auto mux_wrap() {
    return [](StreamPtr inner) -> StreamPtr {
        return std::make_unique<MuxCoolStream>(std::move(inner));
    };
}

TEST(MuxCool, TheSessionsFramesAreUnwrappedAcrossEveryReadBoundary) {
    std::string a = "first ", b = patterned(65535), other = "not ours", alive = "ka", last = "end";
    std::string answer = mux_frame(1, 2, &a) + mux_frame(2, 2, &other) + mux_frame(1, 4, &alive) +
                         mux_frame(1, 4, nullptr) + mux_frame(1, 2, &b) + mux_frame(1, 3, &last) +
                         mux_frame(1, 2, &a);
    for (std::size_t piece : {1, 2, 3, 5, 7, 4096, 200000}) {
        auto got = exchange(mux_wrap(), answer, piece, "x", 1);
        EXPECT_TRUE(got.read == a + b + last) << "piece " << piece;
        EXPECT_EQ(got.end, asio::error::eof) << got.end.message();
    }
}

TEST(MuxCool, FramesNoServerSendsAreRefused) {
    std::string d = "d";
    struct Case {
        const char *name;
        std::string answer;
    } cases[] = {
        {"a server opening a session", mux_frame(1, 1, &d)},
        {"an unknown status", mux_frame(1, 9, nullptr)},
        {"metadata too short", std::string("\x00\x02\x00\x01", 4)},
    };
    for (const auto &c : cases) {
        auto got = exchange(mux_wrap(), c.answer, 3, "x", 1);
        EXPECT_EQ(got.end, make_error_code(FramingError::mux_bad_frame))
            << c.name << ": " << got.end.message();
    }
}

TEST(MuxCool, TheFirstWriteOpensTheSessionAndLaterOnesKeepIt) {
    std::string sent = patterned(100000);
    auto got = exchange(mux_wrap(), "", 1, sent, 70000);
    ASSERT_EQ(got.writes.size(), 2u);
    // New: session 1, with data, TCP to 127.0.0.1:0 (v2ray-plugin goes to its own remote).
    const std::string &open = got.writes[0];
    EXPECT_EQ(open.substr(0, 14),
              std::string("\x00\x0c\x00\x01\x01\x01\x01\x00\x00\x01\x7f\x00\x00\x01", 14));
    std::string carried;
    for (const auto &w : got.writes) {
        std::size_t at = 0;
        while (at < w.size()) {
            std::size_t meta = be16(w, at);
            std::uint8_t status = w[at + 4], option = w[at + 5];
            EXPECT_EQ(be16(w, at + 2), 1u);
            EXPECT_TRUE(status == 1 || status == 2);
            at += 2 + meta;
            if (option & 1) {
                std::size_t n = be16(w, at);
                carried += w.substr(at + 2, n);
                at += 2 + n;
            }
        }
    }
    EXPECT_TRUE(carried == sent);
    EXPECT_EQ(std::uint8_t(got.writes[1][4]), 2u); // keep
}

// A half-close ends the sub-connection (v2ray-plugin's server has no other way to learn of
// it), once; before anything was sent there is nothing to end.
TEST(MuxCool, AHalfCloseSendsEndOnce) {
    for (bool opened : {true, false}) {
        std::vector<std::string> writes;
        run_awaitable([&]() -> awaitable<bool> {
            auto ex = co_await asio::this_coro::executor;
            MuxCoolStream s(std::make_unique<ScriptedStream>(ex, "", 1, writes));
            error_code ec;
            if (opened)
                co_await s.write(asio::buffer(std::string("x")), ec);
            co_await s.async_shutdown_send();
            co_await s.async_shutdown_send();
            co_return true;
        }());
        ASSERT_EQ(writes.size(), opened ? 2u : 0u);
        if (opened) {
            EXPECT_EQ(writes[1], std::string("\x00\x04\x00\x01\x03\x00", 6));
        }
    }
}

std::string obfs_node(const std::string &name, std::uint16_t port, const std::string &mode) {
    return "  - {name: " + name + ", type: ss, server: 127.0.0.1, port: " + std::to_string(port) +
           ", cipher: chacha20-ietf-poly1305, password: obfs-pass, plugin: obfs, plugin-opts: "
           "{mode: " +
           mode + ", host: cdn.example.com}}\n";
}

// Debian's obfs-server in front of ss-server, one pair per mode; a node whose mode does not
// match its server fails that connection only.
TEST(Obfs, ShadowsocksThroughObfsServer) {
    if (!have_program("ss-server") || !have_program("obfs-server"))
        GTEST_SKIP() << "ss-server (shadowsocks-libev) and obfs-server (simple-obfs) are needed";
    Origin origin;
    TcpEcho echo;
    std::string big = patterned(2 * 1024 * 1024 + 5);
    SsServer ss("chacha20-ietf-poly1305", "obfs-pass");
    ASSERT_TRUE(wait_for_port(ss.port));
    for (const char *mode : {"http", "tls"}) {
        std::uint16_t port = free_port();
        ChildProcess obfs("obfs-server", {"-s", "127.0.0.1", "-p", std::to_string(port), "-r",
                                          "127.0.0.1:" + std::to_string(ss.port), "--obfs", mode});
        ASSERT_TRUE(wait_for_port(port)) << mode;
        std::string other = std::string(mode) == "tls" ? "http" : "tls";
        CoreHarness core("mixed-port: $MIXED\nproxies:\n" + obfs_node("right", port, mode) +
                         obfs_node("wrong", port, other) + "rules: [\"DST-PORT," +
                         std::to_string(origin.port()) + ",wrong\", \"MATCH,right\"]\n");
        Origin second;
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", second.port(), "/o"), "origin:/o")
            << mode;
        EXPECT_TRUE(echo_through(core.mixed_port(), echo.port(), big) == big) << mode;
        // Once only: obfs-server holds a connection it cannot read until the client gives up.
        if (std::string(mode) != "tls")
            continue;
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/x"), "");
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", second.port(), "/again"),
                  "origin:/again");
    }
}

/// Polls the core's log until a line holds `text`, at most five seconds.
bool eventually_logged(CoreHarness &core, const std::string &text) {
    for (int i = 0; i < 250; ++i) {
        std::ifstream in(core.dir().path() / "clash.log");
        std::string log(std::istreambuf_iterator<char>(in), {});
        if (log.find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Options a plugin cannot work with (and plugins the core does not have) leave the node listed (the
// document still loads) and name the reason when it is used.
TEST(ShadowsocksPlugins, NodesWithUnusableOptionsStayListedAndSayWhy) {
    Origin origin;
    auto node = [](const std::string &name, const std::string &plugin) {
        return "  - {name: " + name +
               ", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: p, "
               "plugin: " +
               plugin + "}\n";
    };
    CoreHarness core(
        "mixed-port: $MIXED\nproxies:\n" + node("nomode", "obfs") +
        node("badhost", "obfs, plugin-opts: {mode: http, host: \"a\\r\\nX-Injected: 1\"}") +
        node("fine", "obfs, plugin-opts: {mode: TLS}") +
        node("quic", "v2ray-plugin, plugin-opts: {mode: quic}") +
        node("badpath", "v2ray-plugin, plugin-opts: {path: \"no-slash\"}") +
        node("badheader", "v2ray-plugin, plugin-opts: {headers: {X-A: \"1\\r\\nX-B: 2\"}}") +
        node("websocket", "v2ray-plugin") + node("other", "shadow-tls") +
        "rules: [\"MATCH,nomode\"]\n");
    struct Case {
        const char *name;
        bool alive;
        const char *reason;
    } cases[] = {{"nomode", false, "the obfs plugin needs plugin-opts mode http or tls"},
                 {"badhost", false, "is not a server name"},
                 {"fine", true, nullptr},
                 {"quic", false, "v2ray-plugin mode 'quic' is not supported"},
                 {"badpath", false, "is not a URL path"},
                 {"badheader", false, "headers hold a line break"},
                 {"websocket", true, nullptr},
                 {"other", false, "plugin 'shadow-tls' is not supported"}};
    for (const auto &c : cases) {
        auto v = parse(core.api("GET", std::string("/proxies/") + c.name).body);
        ASSERT_TRUE(v.find("type")) << c.name;
        EXPECT_EQ(v.find("type")->as_string(), "Shadowsocks") << c.name;
        EXPECT_EQ(v.find("alive")->as_bool(), c.alive) << c.name;
        if (!c.reason)
            continue;
        ASSERT_EQ(
            core.api("PUT", "/proxies/GLOBAL", std::string(R"({"name":")") + c.name + "\"}").status,
            204);
        ASSERT_EQ(core.api("PATCH", "/configs", R"({"mode":"global"})").status, 204);
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/x"), "") << c.name;
        EXPECT_TRUE(eventually_logged(core, c.reason)) << c.name;
    }
}

std::string v2ray_node(const std::string &name, std::uint16_t port, const std::string &opts) {
    return "  - {name: " + name + ", type: ss, server: 127.0.0.1, port: " + std::to_string(port) +
           ", cipher: aes-256-gcm, password: v2p-pass, plugin: v2ray-plugin, plugin-opts: " + opts +
           "}\n";
}

// Debian's v2ray-plugin server (WebSocket with Mux.Cool, plain and in TLS) in front of
// ss-server. Nodes with the wrong path or an unverifiable certificate fail with the reason.
TEST(V2rayPlugin, ShadowsocksThroughV2rayPluginServer) {
    if (!have_program("ss-server") || !have_program("ss-v2ray-plugin"))
        GTEST_SKIP() << "ss-server (shadowsocks-libev) and ss-v2ray-plugin are needed";
    TcpEcho echo;
    std::string big = patterned(2 * 1024 * 1024 + 3);
    SsServer ss("aes-256-gcm", "v2p-pass");
    ASSERT_TRUE(wait_for_port(ss.port));
    TempDir dir;
    SelfSigned cert;
    cert.write_pem(dir.path() / "cert.pem", dir.path() / "key.pem");
    struct Case {
        const char *name;
        std::vector<std::string> server_args;
        std::string opts, failing_opts, failure;
    } cases[] = {
        {"websocket",
         {"-path", "/tunnel", "-host", "cdn.example.com"},
         "{mode: websocket, host: cdn.example.com, path: /tunnel}",
         "{mode: websocket, host: cdn.example.com, path: /elsewhere}",
         "instead of switching protocols"},
        {"websocket in TLS",
         {"-tls", "-host", "localhost", "-cert", (dir.path() / "cert.pem").string(), "-key",
          (dir.path() / "key.pem").string()},
         "{mode: websocket, tls: true, host: localhost, skip-cert-verify: true}",
         "{mode: websocket, tls: true, host: localhost}",
         "v2ray-plugin: "},
    };
    for (const auto &c : cases) {
        std::uint16_t port = free_port();
        std::vector<std::string> args{"-server",
                                      "-localAddr",
                                      "127.0.0.1",
                                      "-localPort",
                                      std::to_string(port),
                                      "-remoteAddr",
                                      "127.0.0.1",
                                      "-remotePort",
                                      std::to_string(ss.port),
                                      "-loglevel",
                                      "none"};
        args.insert(args.end(), c.server_args.begin(), c.server_args.end());
        ChildProcess server("ss-v2ray-plugin", args);
        ASSERT_TRUE(wait_for_port(port, 10s)) << c.name;
        Origin origin, refused;
        CoreHarness core("mixed-port: $MIXED\nproxies:\n" + v2ray_node("right", port, c.opts) +
                         v2ray_node("wrong", port, c.failing_opts) + "rules: [\"DST-PORT," +
                         std::to_string(refused.port()) + ",wrong\", \"MATCH,right\"]\n");
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/v"), "origin:/v")
            << c.name;
        EXPECT_TRUE(echo_through(core.mixed_port(), echo.port(), big) == big) << c.name;
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", refused.port(), "/x"), "") << c.name;
        EXPECT_TRUE(eventually_logged(core, c.failure)) << c.name;
    }
}

} // namespace
} // namespace core::test
