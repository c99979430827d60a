// simple-obfs, client side: the framing of both modes against scripted servers (answers split
// at every boundary, answers that are not an obfs server's), then the core's Shadowsocks nodes
// through Debian's obfs-server in front of ss-server.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "echo_peers.h"
#include "test_support.h"
#include "transport/obfs_error.h"
#include "transport/obfs_http_stream.h"
#include "transport/obfs_tls_stream.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;

/// An in-memory server: reads hand out `answer` at most `piece` bytes at a time, then EOF;
/// every write is kept.
class ScriptedStream final : public Stream {
public:
    // The stream keeps a reference to `writes`, which must outlive it; exchange passes out.writes
    // for this.
    ScriptedStream(asio::any_io_executor ex, std::string answer, std::size_t piece,
                   std::vector<std::string> &writes)
        : ex_(std::move(ex)), answer_(std::move(answer)), piece_(piece), writes_(writes) {}

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override {
        ec = {};
        if (at_ == answer_.size()) {
            ec = asio::error::eof;
            co_return 0;
        }
        // Each read hands back at most piece bytes, limited further by the buffer and what is
        // left. For example, a 10-byte answer with piece 4 reads as 4, 4 and 2 bytes, followed by
        // EOF.
        std::size_t n = std::min({piece_, buffer.size(), answer_.size() - at_});
        std::memcpy(buffer.data(), answer_.data() + at_, n);
        at_ += n;
        co_return n;
    }
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override {
        ec = {};
        writes_.emplace_back(static_cast<const char *>(buffer.data()), buffer.size());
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
};

struct Exchange {
    std::string read; ///< everything the wrapped stream returned
    error_code end;   ///< how reading ended
    std::vector<std::string> writes;
};

/// Wraps a scripted server in the obfs stream `Wrap` makes, writes `sent` (in writes of at
/// most `write_size`), then reads until an error.
template <class Wrap>
Exchange exchange(Wrap wrap, const std::string &answer, std::size_t piece, const std::string &sent,
                  std::size_t write_size, std::size_t read_size = 4096) {
    // io.run() returns only after the detached coroutine has finished, so capturing everything by
    // reference is valid. `sent` is written in chunks: "hello world" with write_size 5 goes out as
    // "hello", " worl" and "d".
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
            // The loop reads until the first error of any kind and keeps that error in `end`.
            while (!ec) {
                std::size_t n = co_await s->read_some(asio::buffer(buffer), ec);
                out.read.append(buffer.data(), n);
            }
            out.end = ec;
        },
        asio::detached);
    io.run();
    return out;
}

std::string record(std::uint8_t type, const std::string &body) {
    // The header is the type byte, the version bytes 3 and 3, and a big-endian 16-bit length; a
    // 5-byte body gives length bytes 0 and 5. Bodies over 65535 bytes would not fit the length
    // field.
    std::string r{char(type), 0x03, 0x03, char(body.size() >> 8), char(body.size() & 0xff)};
    return r + body;
}

/// What obfs-server sends first: ServerHello, ChangeCipherSpec, and a "finished" handshake
/// record that carries the first data.
std::string server_hello(const std::string &first) {
    // The ServerHello body is 91 filler bytes. Index 2 is the second version byte of its header.
    std::string hello = record(0x16, std::string(91, '\x02'));
    hello[2] = 0x01; // the ServerHello record says TLS 1.0, as obfs-server's does
    return hello + record(0x14, "\x01") + record(0x16, first);
}

std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    // The fixed seed gives the same bytes on every run, spread over all byte values.
    std::mt19937 rng(7);
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

auto tls_wrap(const std::string &host) {
    // The host is captured by value, so the factory can outlive the string it was made from.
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
    // Reads a big-endian 16-bit value: the bytes 0x01 0x02 give 258.
    return std::size_t(std::uint8_t(s[at])) << 8 | std::uint8_t(s[at + 1]);
}

TEST(ObfsTls, AnswersAreUnwrappedAcrossEveryReadBoundary) {
    // `big` fills one record to max_record, and an empty record sits in the middle. Piece sizes
    // from 1 to 100000 and read sizes of 1, 3 and 16384 put splits inside headers, inside bodies
    // and across records. The empty record must give no data and must not end the stream.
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
        ObfsError error;
    } cases[] = {
        {"a web server", "HTTP/1.1 400 Bad Request\r\n\r\n", ObfsError::not_tls},
        {"an alert", record(0x15, "\x02\x28"), ObfsError::not_tls},
        {"a record longer than TLS allows", std::string("\x17\x03\x03\xff\xff", 5),
         ObfsError::not_tls},
        {"ends inside a header", server_hello("a") + "\x17\x03", ObfsError::truncated},
        {"ends inside a body", server_hello("a") + record(0x17, "abcdef").substr(0, 8),
         ObfsError::truncated},
    };
    // Each answer is tried whole and one byte at a time, and must give the same error both ways.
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
    // The 40000 bytes go in a single write, so the stream itself must split them between the hello
    // and the records.
    auto got = exchange(tls_wrap(host), server_hello(""), 4096, sent, sent.size());
    ASSERT_GE(got.writes.size(), 2u);
    const std::string &hello = got.writes[0];
    EXPECT_EQ(hello.substr(0, 3), std::string("\x16\x03\x01", 3));
    EXPECT_EQ(be16(hello, 3), hello.size() - 5);
    EXPECT_EQ(hello[5], 0x01);
    EXPECT_EQ(be16(hello, 7), hello.size() - 9);
    // The offsets follow from fixed sizes: the 32-byte session id starts at 44 and ends at 76; the
    // 56 bytes of suites after their length end at 134; the extensions length sits at 136, and the
    // ticket data starts at 142.
    EXPECT_EQ(std::uint8_t(hello[43]), 32u);         // session id length
    EXPECT_EQ(be16(hello, 76), 56u);                 // cipher suites
    EXPECT_EQ(be16(hello, 136), hello.size() - 138); // extensions
    EXPECT_EQ(be16(hello, 138), 0x0023u);            // the session ticket comes first
    std::size_t ticket = be16(hello, 140);
    EXPECT_EQ(ticket, ObfsTlsStream::ticket_room(host));
    EXPECT_LE(hello.size() - 5, ObfsTlsStream::max_record);
    EXPECT_NE(hello.find(host, 142 + ticket), std::string::npos);

    // The ticket carries the start of the data and each later record the rest; joined in order,
    // they must equal what was sent.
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
    // With pieces as small as 1 byte, the blank line that ends the head is split across reads. A
    // read size of 7 makes the body come out in small slices.
    for (std::size_t piece : {1, 2, 3, 4, 33, 120, 100000}) {
        auto got = exchange(http_wrap("bing.com:8388"), answer, piece, "first", 5, 7);
        EXPECT_TRUE(got.read == body) << "piece " << piece;
        EXPECT_EQ(got.end, asio::error::eof) << got.end.message();
    }
}

TEST(ObfsHttp, TheFirstWriteIsTheBodyOfAnUpgradeRequest) {
    // With write_size 5, "hello world" goes out as three writes. Only the first becomes the
    // request body, so Content-Length is 5.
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
    // Every answer must end with not_switched and deliver no bytes at all. That includes 20000
    // bytes with no end of head, so the head is not buffered without limit.
    for (const auto &c : cases) {
        auto got = exchange(http_wrap("bing.com"), c.answer, 512, "x", 1);
        EXPECT_EQ(got.end, make_error_code(ObfsError::not_switched))
            << c.name << ": " << got.end.message();
        EXPECT_EQ(got.read, "") << c.name;
    }
}

std::string obfs_node(const std::string &name, std::uint16_t port, const std::string &mode) {
    // The node is written as a single-line YAML flow mapping, with mode and host as its plugin
    // options.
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
    // The echo payload is 2 MiB plus 5 bytes, so it does not end on a round size.
    std::string big = patterned(2 * 1024 * 1024 + 5);
    SsServer ss("chacha20-ietf-poly1305", "obfs-pass");
    ASSERT_TRUE(wait_for_port(ss.port));
    for (const char *mode : {"http", "tls"}) {
        std::uint16_t port = free_port();
        ChildProcess obfs("obfs-server", {"-s", "127.0.0.1", "-p", std::to_string(port), "-r",
                                          "127.0.0.1:" + std::to_string(ss.port), "--obfs", mode});
        ASSERT_TRUE(wait_for_port(port)) << mode;
        std::string other = std::string(mode) == "tls" ? "http" : "tls";
        // Traffic to the first origin's port is routed to the node whose mode does not match;
        // everything else goes to the matching node, including the second origin on its own port.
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
        // After the mismatched node fails, another fetch through the matching node must still
        // succeed, so one failure does not poison the rest.
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/x"), "");
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", second.port(), "/again"),
                  "origin:/again");
    }
}

/// Polls the core's log until a line holds `text`, at most five seconds.
bool eventually_logged(CoreHarness &core, const std::string &text) {
    // The whole log is read again on each of 250 tries, 20 ms apart, for about five seconds.
    for (int i = 0; i < 250; ++i) {
        std::ifstream in(core.dir().path() / "clash.log");
        std::string log(std::istreambuf_iterator<char>(in), {});
        if (log.find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Options the plugin cannot work with leave the node listed (the document still loads) and
// name the reason when it is used.
TEST(Obfs, NodesWithUnusableOptionsStayListedAndSayWhy) {
    Origin origin;
    // Every node points at port 1 and is built only to be listed, never to be served.
    auto node = [](const std::string &name, const std::string &opts) {
        return "  - {name: " + name +
               ", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: p, "
               "plugin: obfs" +
               opts + "}\n";
    };
    CoreHarness core(
        "mixed-port: $MIXED\nproxies:\n" + node("nomode", "") +
        node("badhost", ", plugin-opts: {mode: http, host: \"a\\r\\nX-Injected: 1\"}") +
        node("fine", ", plugin-opts: {mode: TLS}") + "rules: [\"MATCH,nomode\"]\n");
    struct Case {
        const char *name;
        bool alive;
        const char *reason;
    } cases[] = {{"nomode", false, "the obfs plugin needs plugin-opts mode http or tls"},
                 {"badhost", false, "is not a server name"},
                 {"fine", true, nullptr}};
    for (const auto &c : cases) {
        auto v = parse(core.api("GET", std::string("/proxies/") + c.name).body);
        ASSERT_TRUE(v.find("type")) << c.name;
        EXPECT_EQ(v.find("type")->as_string(), "Shadowsocks") << c.name;
        EXPECT_EQ(v.find("alive")->as_bool(), c.alive) << c.name;
        if (!c.reason)
            continue;
        // Each dead node is chosen in GLOBAL and global mode is set, so the fetch goes through it.
        // The fetch must fail, and the node's reason must then appear in the log.
        ASSERT_EQ(
            core.api("PUT", "/proxies/GLOBAL", std::string(R"({"name":")") + c.name + "\"}").status,
            204);
        ASSERT_EQ(core.api("PATCH", "/configs", R"({"mode":"global"})").status, 204);
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/x"), "") << c.name;
        EXPECT_TRUE(eventually_logged(core, c.reason)) << c.name;
    }
}

} // namespace
} // namespace core::test
