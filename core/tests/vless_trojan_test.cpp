// VLESS and Trojan outbounds: their codecs, their sessions over scripted server bytes, how
// entries load, and traffic through Debian's v2ray (VLESS plain, TLS and WebSocket; Trojan
// plain and in a WebSocket; UDP for both) and trojan servers. Also the TLS layer's
// certificate checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>

#include <boost/asio/ssl.hpp>

#include "echo_peers.h"
#include "outbound/proxy_factory.h"
#include "outbound/trojan_codec.h"
#include "outbound/trojan_packet_conn.h"
#include "outbound/vless_codec.h"
#include "outbound/vless_stream.h"
#include "test_support.h"
#include "transport/tcp_stream.h"
#include "transport/tls_stream.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The single id shared by the codec tests, every VLESS node and the v2ray inbounds; the v2ray
// config lists only this client id, so a node carrying any other id would be refused there.
const char *const kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Copies the characters as raw bytes, for server answers written as text (an HTTP status line) and
// for the Trojan hash line.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// ------------------------------------------------------------------------------------------
// Codecs

TEST(VlessCodec, ParsesUuidsAndRefusesMalformedOnes) {
    // Each text with whether parse_vless_uuid must accept it: both letter cases and the dashless
    // 32-digit form pass, while wrong length, a wrong separator and a non-hex digit fail.
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        {"b831381d-6324-4d53-ad4f-8cda48b30811", true},
        {"B831381D-6324-4D53-AD4F-8CDA48B30811", true},
        {"b831381d63244d53ad4f8cda48b30811", true},
        {"", false},
        {"b831381d-6324-4d53-ad4f-8cda48b3081", false},   // one digit short
        {"b831381d-6324-4d53-ad4f-8cda48b308111", false}, // one too many
        {"b831381d+6324-4d53-ad4f-8cda48b30811", false},  // not a dash
        {"g831381d-6324-4d53-ad4f-8cda48b30811", false},  // not hex
        {"my-password", false},
    };
    // The text is streamed into each failure, so a broken case names its own input.
    for (const auto &c : cases)
        EXPECT_EQ(parse_vless_uuid(c.text).has_value(), c.valid) << c.text;
    // The first two hex digits "b8" become byte 0 and the last two "11" become byte 15, so the 16
    // bytes keep the text's order.
    auto id = parse_vless_uuid(kUuid);
    ASSERT_TRUE(id);
    EXPECT_EQ((*id)[0], 0xb8);
    EXPECT_EQ((*id)[15], 0x11);
}

// Expected header: version 0, the 16 id bytes, an addon length of 0, the command, then the case's
// address part; only that last part differs per case.
TEST(VlessCodec, RequestPutsPortBeforeAddressWithVlessAddressTypes) {
    auto id = *parse_vless_uuid(kUuid);
    struct Case {
        SocksAddress target;
        // Port big-endian first, then a type byte (1 IPv4, 2 domain, 3 IPv6) and the address. For
        // example 443 is 0x01 0xBB, and "example.com" carries its length 11 before the name.
        Bytes address; // port, type, address
    } cases[] = {
        {{"1.2.3.4", 80}, {0, 80, 1, 1, 2, 3, 4}},
        {{"example.com", 443}, {1, 0xBB, 2, 11, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm'}},
        {{"::1", 53}, {0, 53, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto &c : cases) {
        auto header = vless_request_header(id, VlessCommand::tcp, c.target);
        Bytes expected{0};
        expected.insert(expected.end(), id.begin(), id.end());
        expected.push_back(0); // no addons
        expected.push_back(1); // TCP
        expected.insert(expected.end(), c.address.begin(), c.address.end());
        EXPECT_EQ(header, expected) << c.target.host;
    }
    // Byte 18 is the command, after 1 version byte, 16 id bytes and 1 addon length byte; UDP is 2
    // where TCP was 1.
    EXPECT_EQ(vless_request_header(id, VlessCommand::udp, {"1.2.3.4", 53})[18], 2);
}

TEST(VlessCodec, ResponseHeaderSplitAnywhereLeavesThePayload) {
    // Version 0, addon length 3, the addons "abc", then payload "PAY". The header is 5 bytes.
    const Bytes wire{0, 3, 'a', 'b', 'c', 'P', 'A', 'Y'};
    // The first feed gets from 0 to all 8 bytes. feed returns how much it consumed, so for every
    // cut the two feeds together must stop at 5 and never eat the payload.
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        VlessResponseParser parser;
        error_code ec;
        std::size_t first = parser.feed(wire.data(), cut, ec);
        ASSERT_FALSE(ec);
        // The second feed starts where the first stopped consuming, not at the cut, because a cut
        // past 5 leaves payload bytes unconsumed.
        std::size_t second = parser.feed(wire.data() + first, wire.size() - first, ec);
        ASSERT_FALSE(ec);
        EXPECT_TRUE(parser.done()) << cut;
        EXPECT_EQ(first + second, 5u) << cut; // the payload is left alone
    }
    // Version 1 is refused at once, before any addon length is read.
    VlessResponseParser forged;
    error_code ec;
    const Bytes wrong_version{1, 0, 'x'};
    forged.feed(wrong_version.data(), wrong_version.size(), ec);
    EXPECT_EQ(ec, error_code(VlessError::bad_version));
}

TEST(TrojanCodec, RequestStartsWithThePasswordHash) {
    // sha224("test-password"), as `sha224sum` prints it.
    const std::string hash = "b42338ef718bb33b88d3c2bf0cb6130499a1dc05e5c101b3722b09c7";
    EXPECT_EQ(trojan_password_hash("test-password"), hash);
    auto request = trojan_request_header(hash, TrojanCommand::connect, {"example.com", 80});
    Bytes expected = bytes(hash + "\r\n");
    // 1 is the connect command, 3 the domain address type, 11 the length of "example.com"; the
    // port and a second CRLF follow the name.
    expected.insert(expected.end(), {1, 3, 11});
    for (char ch : std::string("example.com"))
        expected.push_back(static_cast<std::uint8_t>(ch));
    expected.insert(expected.end(), {0, 80, '\r', '\n'});
    EXPECT_EQ(request, expected);
}

TEST(TrojanCodec, UdpHeadersRoundTripAndMalformedOnesAreRefused) {
    // One address of each type: IPv4, domain and IPv6.
    for (const SocksAddress &address :
         {SocksAddress{"10.0.0.1", 53}, SocksAddress{"dns.example", 853}, SocksAddress{"::1", 5}}) {
        // The buffer is sized for the largest header; encode returns how much of it was used.
        std::uint8_t buf[kTrojanUdpHeaderMax];
        std::size_t size = encode_trojan_udp_header(address, 1234, buf);
        // Read as the session reads it: as far as the bytes so far tell the size.
        std::size_t have = 0;
        error_code ec;
        // Grows `have` to whatever trojan_udp_header_size asks for until the size it reports fits
        // in what is held. This mimics reading only as many bytes as the partial header proves
        // necessary, so the loop must end exactly at the header's end.
        while (true) {
            std::size_t need = trojan_udp_header_size(buf, have, ec);
            ASSERT_FALSE(ec);
            if (need <= have)
                break;
            have = need;
        }
        // Ending on the encoded size shows the incremental reading neither stops short nor reaches
        // into the payload.
        EXPECT_EQ(have, size) << address.host;
        auto header = decode_trojan_udp_header(buf, size, ec);
        ASSERT_FALSE(ec) << address.host;
        EXPECT_EQ(header.address.host, address.host);
        EXPECT_EQ(header.address.port, address.port);
        EXPECT_EQ(header.length, 1234);
    }
    error_code ec;
    // 9 is no address type, so the size cannot be known and the first byte already fails the
    // frame.
    const std::uint8_t unknown_type[] = {9, 0, 0};
    trojan_udp_header_size(unknown_type, sizeof unknown_type, ec);
    EXPECT_EQ(ec, error_code(TrojanError::bad_udp_frame));
    const std::uint8_t no_crlf[] = {1, 1, 2, 3, 4, 0, 53, 0, 1, 'x', 'y'};
    decode_trojan_udp_header(no_crlf, sizeof no_crlf, ec);
    EXPECT_EQ(ec, error_code(TrojanError::bad_udp_frame));
}

// ------------------------------------------------------------------------------------------
// Sessions over what a server sends, scripted

/// A stream whose reads hand out scripted pieces, then EOF (or a reset); writes are kept.
class ScriptedStream final : public Stream {
public:
    // Each read takes from the front piece only, never joining pieces, so the deque's split
    // decides where the session sees boundaries.
    ScriptedStream(asio::any_io_executor ex, std::deque<Bytes> pieces, bool reset = false)
        : ex_(std::move(ex)), pieces_(std::move(pieces)), reset_(reset) {}
    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override {
        ec = {};
        // Once every piece is handed out, reads return 0 bytes with EOF, or with connection_reset
        // when `reset` is set.
        if (pieces_.empty()) {
            ec = reset_ ? error_code(asio::error::connection_reset) : error_code(asio::error::eof);
            co_return 0;
        }
        auto &front = pieces_.front();
        // A buffer smaller than the piece takes its head and the rest waits for the next read. For
        // example, a 5-byte piece read through 4 bytes comes out as 4, then 1.
        std::size_t n = std::min(buffer.size(), front.size());
        std::memcpy(buffer.data(), front.data(), n);
        front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
        if (front.empty())
            pieces_.pop_front();
        co_return n;
    }
    // Writes never fail; they only append to `written`.
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override {
        ec = {};
        const auto *p = static_cast<const std::uint8_t *>(buffer.data());
        written.insert(written.end(), p, p + buffer.size());
        co_return;
    }
    void shutdown_send() override {}
    void close() override {}
    asio::any_io_executor executor() override { return ex_; }
    // Every byte the session under test wrote, in order.
    Bytes written;

private:
    asio::any_io_executor ex_;
    std::deque<Bytes> pieces_;
    bool reset_;
};

// The payload a session gave and the error that ended the reading.
struct ReadResult {
    std::string data;
    error_code ec;
};

/// Everything a VLESS session yields from the scripted server bytes, until an error or EOF.
ReadResult read_vless(std::deque<Bytes> pieces, bool reset = false) {
    // VlessStream wraps the scripted stream, so the response header is parsed from the scripted
    // bytes before any payload is returned.
    return run_awaitable([&]() -> awaitable<ReadResult> {
        auto ex = co_await asio::this_coro::executor;
        VlessStream stream(std::make_unique<ScriptedStream>(ex, std::move(pieces), reset));
        ReadResult r;
        // A 4-byte buffer makes a payload longer than that span several reads.
        char buf[4];
        while (true) {
            std::size_t n = co_await stream.read_some(asio::buffer(buf), r.ec);
            // The bytes are appended before the error is checked, so data returned in the same
            // call as an error is still counted.
            r.data.append(buf, n);
            if (r.ec)
                co_return r;
        }
    }());
}

TEST(VlessSession, ServerBytesThatAreNotAResponseFailTheSession) {
    // The "byte by byte" case gives version 0, addon length 2, addons "xy" and payload "ok".
    // "Garbage" puts 'H' where the version goes. "End inside the addons" claims 200 addon bytes,
    // gives 2, then EOF, so no payload is expected.
    struct Case {
        const char *name;
        std::deque<Bytes> pieces;
        bool reset;
        std::string data;
        error_code ec;
    } cases[] = {
        {"header and payload in one piece", {{0, 0, 'h', 'i', '!'}}, false, "hi!", asio::error::eof},
        {"header byte by byte, addons skipped",
         {{0}, {2}, {'x'}, {'y', 'o', 'k'}},
         false,
         "ok",
         asio::error::eof},
        {"garbage", {bytes("HTTP/1.1 400 Bad Request\r\n")}, false, "", VlessError::bad_version},
        {"reset inside the header", {{0}}, true, "", asio::error::connection_reset},
        {"end inside the addons", {{0, 200, 1, 2}}, false, "", asio::error::eof},
    };
    // Each case runs in a fresh session; data must match exactly, so any header byte leaking into
    // the payload fails.
    for (auto &c : cases) {
        auto r = read_vless(c.pieces, c.reset);
        EXPECT_EQ(r.data, c.data) << c.name;
        EXPECT_EQ(r.ec, c.ec) << c.name;
    }
}

// One entry per datagram in payloads and sources, in arrival order, and the error that ended
// receiving.
struct Datagrams {
    std::vector<std::string> payloads;
    std::vector<SocksAddress> sources;
    error_code ec;
};

/// Datagrams a packet conn over the scripted bytes yields into a buffer of `room`, until an
/// error.
template <class Conn>
Datagrams receive_all(std::deque<Bytes> pieces, std::size_t room, SocksAddress target = {}) {
    // The VLESS conn gets a VlessStream, so the response header is parsed first, and the fixed
    // target. The Trojan conn reads framed datagrams straight from the raw stream.
    return run_awaitable([&]() -> awaitable<Datagrams> {
        auto ex = co_await asio::this_coro::executor;
        StreamPtr stream = std::make_unique<ScriptedStream>(ex, std::move(pieces));
        std::unique_ptr<PacketConn> conn;
        // Chosen at compile time, so each instantiation builds only its own conn type.
        if constexpr (std::is_same_v<Conn, VlessPacketConn>)
            conn = std::make_unique<VlessPacketConn>(
                std::make_unique<VlessStream>(std::move(stream)), target);
        else
            conn = std::make_unique<TrojanPacketConn>(std::move(stream));
        Datagrams d;
        // A datagram longer than `room` comes back cut to it; the tests check that the rest is
        // dropped rather than returned next.
        std::vector<char> buf(room);
        while (true) {
            SocksAddress from;
            std::size_t n = co_await conn->receive_from(asio::buffer(buf), from, d.ec);
            if (d.ec)
                co_return d;
            d.payloads.emplace_back(buf.data(), n);
            d.sources.push_back(from);
        }
    }());
}

TEST(VlessSession, UdpPacketsAreCutToTheBufferAndATruncatedOneFails) {
    const SocksAddress target{"127.0.0.1", 53};
    // Response header {0,0}, then packets with 2-byte length prefixes. "one" has length 3. Length
    // 0 gives "". Length 6 "longer" is cut to "long" and its "er" skipped. "hi" has length 2. The
    // split across pieces also puts a length prefix in a different piece from its data.
    auto ok = receive_all<VlessPacketConn>({{0, 0, 0, 3, 'o', 'n', 'e', 0, 0, 0, 6},
                                            bytes("longer"), {0, 2, 'h', 'i'}},
                                           4, target);
    EXPECT_EQ(ok.payloads, (std::vector<std::string>{"one", "", "long", "hi"}));
    EXPECT_EQ(ok.ec, error_code(asio::error::eof)); // the session ended between packets
    // A VLESS datagram carries no address, so the source reported is the target the conn was made
    // for.
    EXPECT_EQ(ok.sources.front().port, 53);
    // The length 0xFFFF promises far more than the one byte before EOF, which is a bad frame
    // rather than a clean end.
    auto truncated = receive_all<VlessPacketConn>({{0, 0, 0xFF, 0xFF, 'x'}}, 64, target);
    EXPECT_TRUE(truncated.payloads.empty());
    EXPECT_EQ(truncated.ec, error_code(VlessError::bad_udp_frame));
}

TEST(TrojanSession, UdpFramesNameTheirSourceAndMalformedOnesFail) {
    // Encodes into a buffer of the maximum header size, shrinks it to the size used, then appends
    // the payload.
    auto frame = [](const SocksAddress &from, const std::string &payload) {
        Bytes out(kTrojanUdpHeaderMax);
        out.resize(encode_trojan_udp_header(from, static_cast<std::uint16_t>(payload.size()),
                                            out.data()));
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    };
    // With room 6, "answer" just fits, and "cut to fit" (10 bytes) comes back as "cut to"; the
    // next frame must still parse, so the 4 dropped bytes were consumed.
    auto ok = receive_all<TrojanPacketConn>(
        {frame({"8.8.8.8", 53}, "answer"), frame({"dns.example", 5353}, "cut to fit")}, 6);
    EXPECT_EQ(ok.payloads, (std::vector<std::string>{"answer", "cut to"}));
    ASSERT_EQ(ok.sources.size(), 2u);
    EXPECT_EQ(ok.sources[1].host, "dns.example");
    EXPECT_EQ(ok.sources[1].port, 5353);
    EXPECT_EQ(ok.ec, error_code(asio::error::eof));

    // 'H' is read as the address type byte and is none of the known types.
    auto bad_type = receive_all<TrojanPacketConn>({bytes("HTTP/1.1 200 OK\r\n")}, 64);
    EXPECT_EQ(bad_type.ec, error_code(TrojanError::bad_udp_frame));
    // An IPv4 header is type(1) + address(4) + port(2) + length(2) + CRLF(2), so byte 9 is the CR.
    Bytes no_crlf = frame({"1.2.3.4", 1}, "x");
    no_crlf[9] = 'X';
    EXPECT_EQ(receive_all<TrojanPacketConn>({no_crlf}, 64).ec,
              error_code(TrojanError::bad_udp_frame));
    Bytes oversized = frame({"1.2.3.4", 1}, "short");
    // Byte 7 is the high byte of the length field, which sits after type, address and port.
    oversized[7] = 0xFF; // claims 65280 more bytes than the stream holds
    EXPECT_EQ(receive_all<TrojanPacketConn>({oversized}, 64).ec,
              error_code(TrojanError::truncated_udp_frame));
    Bytes cut_header = frame({"1.2.3.4", 1}, "x");
    // Only the type byte and address are left; the stream ends before the port.
    cut_header.resize(5);
    EXPECT_EQ(receive_all<TrojanPacketConn>({cut_header}, 64).ec,
              error_code(TrojanError::truncated_udp_frame));
}

// ------------------------------------------------------------------------------------------
// Entries

TEST(VlessTrojanEntries, NodesThisCoreCannotDialLoadWithTheReason) {
    // `reason` only needs to appear somewhere in the DialError text, so wording around it can
    // change.
    struct Case {
        const char *type;
        std::string fields;
        bool dialable;
        std::string reason; ///< part of the dial error
    } cases[] = {
        {"vless", std::string("uuid: ") + kUuid, true, ""},
        {"vless", std::string("uuid: ") + kUuid + ", flow: xtls-rprx-vision", false,
         "flow xtls-rprx-vision is not supported"},
        {"vless", std::string("uuid: ") + kUuid + ", reality-opts: {public-key: abc}", false,
         "REALITY is not supported"},
        {"vless", "uuid: not-a-uuid", false, "uuid 'not-a-uuid' is not a UUID"},
        {"vless", std::string("uuid: ") + kUuid + ", network: grpc", false, "grpc"},
        {"trojan", "password: secret", true, ""},
        {"trojan", "password: secret, network: ws, ws-opts: {path: /t}", true, ""},
        {"trojan", "sni: example.com", false, "password is required"},
    };
    // Every entry loads, undialable ones too, and keeps its type name; only dialing shows the
    // reason.
    for (const auto &c : cases) {
        ProxyConfig pc;
        pc.name = "n";
        pc.type = c.type;
        pc.definition = std::string("{name: n, type: ") + c.type +
                        ", server: 127.0.0.1, port: 9, " + c.fields + "}";
        auto proxy = make_proxy(pc);
        EXPECT_EQ(proxy->type(), std::string(c.type) == "vless" ? "Vless" : "Trojan") << c.fields;
        EXPECT_EQ(proxy->dialable(), c.dialable) << c.fields;
        if (c.dialable)
            continue;
        // An undialable node must throw DialError on dial; returning normally fails the case, and
        // any other exception escapes the test.
        try {
            HostResolver resolver;
            DialContext ctx{resolver};
            std::vector<std::string> chain;
            const auto target = Metadata::inner("example.com", 80);
            run_awaitable(proxy->dial(target, ctx, chain));
            ADD_FAILURE() << "dialled: " << c.fields;
        } catch (const DialError &e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// ------------------------------------------------------------------------------------------
// TLS certificate checks

/// The process trusts one test certificate (for "localhost", no address in it): OpenSSL's
/// default store follows SSL_CERT_FILE, read when the first TLS session is made.
struct TrustedCertificate {
    // Writes the certificate and key into a temporary directory and points SSL_CERT_FILE at the
    // certificate, overwriting any inherited value.
    TrustedCertificate() {
        cert.write_pem(dir.path() / "cert.pem", dir.path() / "key.pem");
        setenv("SSL_CERT_FILE", (dir.path() / "cert.pem").c_str(), 1);
    }
    std::string cert_file() const { return (dir.path() / "cert.pem").string(); }
    std::string key_file() const { return (dir.path() / "key.pem").string(); }
    TempDir dir;
    SelfSigned cert;
};
// A function-local static, so the certificate is made and the variable set once per process, on
// first use. Each test that needs trust calls this before starting any TLS server or client.
const TrustedCertificate &trusted() {
    static TrustedCertificate instance;
    return instance;
}

/// Accepts TLS on 127.0.0.1 with the given certificate, answers "hello" (or `answer`) to each
/// session and closes it.
class HelloTlsServer {
public:
    // Binds port 0 on loopback so the system picks a free port. The thread serves one connection
    // at a time: handshake, write the answer, then the stream is destroyed at the loop's end,
    // which closes the connection. A failed handshake skips the write.
    HelloTlsServer(x509_st *cert, evp_pkey_st *key, std::string answer = "hello")
        : answer_(std::move(answer)), ctx_(asio::ssl::context::tls_server),
          acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        SSL_CTX_use_certificate(ctx_.native_handle(), cert);
        SSL_CTX_use_PrivateKey(ctx_.native_handle(), key);
        thread_ = std::thread([this] {
            while (true) {
                tcp::socket s(io_);
                error_code ec;
                acceptor_.accept(s, ec);
                if (ec || stop_)
                    return;
                asio::ssl::stream<tcp::socket> tls(std::move(s), ctx_);
                tls.handshake(asio::ssl::stream_base::server, ec);
                if (!ec)
                    asio::write(tls, asio::buffer(answer_), ec);
            }
        });
    }
    // stop_ is set before the poke connects, so the accept it wakes sees stop_ and the thread
    // returns instead of serving the poke and blocking again; join then cannot hang.
    ~HelloTlsServer() {
        stop_ = true;
        tcp::socket poke(io_);
        error_code ec;
        poke.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    std::string answer_;
    asio::io_context io_;
    asio::ssl::context ctx_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/// What a TLS client with `options` reads from 127.0.0.1:port, or the handshake's error.
std::string tls_hello(std::uint16_t port, const TlsOptions &options) {
    // Connect and handshake failures are thrown and returned as their message text, so cases match
    // on error wording. A read failure comes back prefixed with "read: ".
    try {
        return run_awaitable([&]() -> awaitable<std::string> {
            auto ex = co_await asio::this_coro::executor;
            tcp::socket socket(ex);
            co_await socket.async_connect(
                tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), use_awaitable);
            auto tls = co_await TlsStream::connect(std::make_unique<TcpStream>(std::move(socket)),
                                                   options);
            // Five bytes, the length of "hello".
            char buf[5];
            error_code ec;
            co_await read_exact(*tls, asio::buffer(buf), ec);
            co_return ec ? "read: " + ec.message() : std::string(buf, 5);
        }());
    } catch (const std::exception &e) {
        return e.what();
    }
}

TEST(TlsLayer, CertificatesAreCheckedForTheNameOrAddressUnlessSkipped) {
    const auto &trust = trusted();
    HelloTlsServer good(trust.cert.cert, trust.cert.key);
    // A second self-signed certificate that is not in the trust store, for the untrusted server.
    SelfSigned other;
    HelloTlsServer untrusted(other.cert, other.key);
    struct Case {
        const char *name;
        std::uint16_t port;
        TlsOptions options;
        std::string result; ///< "hello", or part of the error
    } cases[] = {
        {"trusted, right name", good.port(), {"localhost", false, {}}, "hello"},
        {"trusted, wrong name", good.port(), {"other.example", false, {}}, "hostname mismatch"},
        {"trusted, address not in the certificate", good.port(), {"127.0.0.1", false, {}},
         "IP address mismatch"},
        {"self-signed", untrusted.port(), {"localhost", false, {}}, "certificate verify failed"},
        {"wrong name, skipped", good.port(), {"other.example", true, {}}, "hello"},
        {"address, skipped", good.port(), {"127.0.0.1", true, {}}, "hello"},
        {"self-signed, skipped", untrusted.port(), {"localhost", true, {"h2", "http/1.1"}},
         "hello"},
    };
    for (const auto &c : cases) {
        auto got = tls_hello(c.port, c.options);
        // A substring match, so an error passes when it contains the expected phrase anywhere.
        EXPECT_NE(got.find(c.result), std::string::npos) << c.name << ": " << got;
    }
}

// Many records in a row, read through buffers smaller and larger than a record (a copy loop's
// large buffer takes what the socket holds without waiting for more): every byte in order,
// then the server's close as EOF.
TEST(TlsLayer, RecordsInARowReadWholeThroughAnyBufferThenTheCloseAsEof) {
    const auto &trust = trusted();
    // Bytes vary with position through i * 7 + i / 251, so a lost, repeated or reordered record
    // changes the comparison.
    std::string payload(300000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 + i / 251);
    HelloTlsServer server(trust.cert.cert, trust.cert.key, payload);
    // 4096 is below a TLS record's 16384-byte payload, 16383 is one short of it, and 65532 spans
    // several records.
    for (std::size_t read_size : {std::size_t(4096), std::size_t(16383), std::size_t(65532)}) {
        auto [got, ec] = run_awaitable(
            [](std::uint16_t port, std::size_t read_size)
                -> awaitable<std::pair<std::string, error_code>> {
                auto ex = co_await asio::this_coro::executor;
                tcp::socket socket(ex);
                co_await socket.async_connect(
                    tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), use_awaitable);
                const TlsOptions options{"localhost", false, {}};
                auto tls = co_await TlsStream::connect(
                    std::make_unique<TcpStream>(std::move(socket)), options);
                std::string got;
                std::vector<char> buf(read_size);
                error_code ec;
                // Reads until any error; bytes returned by the final call are still kept.
                while (!ec) {
                    std::size_t n = co_await tls->read_some(asio::buffer(buf), ec);
                    got.append(buf.data(), n);
                }
                co_return std::make_pair(got, ec);
            }(server.port(), read_size));
        // EXPECT_TRUE keeps a failure from printing both 300000-byte strings; the message gives
        // the size instead.
        EXPECT_TRUE(got == payload) << read_size << ": " << got.size() << " bytes";
        EXPECT_EQ(ec, asio::error::eof) << read_size << ": " << ec.message();
    }
}

// ------------------------------------------------------------------------------------------
// Through Debian's v2ray and trojan

std::string vless_node(const std::string &name, std::uint16_t port, const std::string &extra) {
    // One YAML list line for the proxies section, with udp enabled; `extra` starts with its own
    // comma.
    return "  - {name: " + name + ", type: vless, server: 127.0.0.1, port: " +
           std::to_string(port) + ", uuid: " + kUuid + ", udp: true" + extra + "}\n";
}
std::string trojan_node(const std::string &name, std::uint16_t port, const std::string &extra) {
    // The password matches both the v2ray and the trojan server configs.
    return "  - {name: " + name + ", type: trojan, server: 127.0.0.1, port: " +
           std::to_string(port) + ", password: test-password, udp: true" + extra + "}\n";
}

/// v2ray with VLESS (plain, TLS, WebSocket) and Trojan inbounds on free ports.
struct V2rayServer {
    // Members initialise in declaration order: dir, then the five ports, then process. The
    // process's argument calls write_config, which needs dir and the ports, so process must stay
    // declared last.
    V2rayServer()
        : vless(free_port()), vless_tls(free_port()), vless_ws(free_port()), trojan(free_port()),
          trojan_ws(free_port()), process("v2ray", {"-config", write_config().string()}) {}

    // Five inbounds on loopback. VLESS is plain, over TLS, and over WebSocket at /vl; Trojan is
    // over TLS, and over WebSocket with TLS at /tw. All share the trusted certificate, and the
    // freedom outbound sends traffic straight to the requested target.
    std::filesystem::path write_config() {
        const auto &trust = trusted();
        std::string tls = R"("security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" +
                          trust.cert_file() + R"(","keyFile":")" + trust.key_file() + R"("}]})";
        std::string vless_settings =
            std::string(R"("settings":{"clients":[{"id":")") + kUuid + R"("}],"decryption":"none"})";
        auto inbound = [](std::uint16_t port, const std::string &protocol,
                          const std::string &rest) {
            return R"({"listen":"127.0.0.1","port":)" + std::to_string(port) +
                   R"(,"protocol":")" + protocol + R"(",)" + rest + "}";
        };
        return dir.write(
            "v2ray.json",
            R"({"log":{"loglevel":"none"},"inbounds":[)" + inbound(vless, "vless", vless_settings) +
                "," +
                inbound(vless_tls, "vless",
                        vless_settings + R"(,"streamSettings":{"network":"tcp",)" + tls + "}") +
                "," +
                inbound(vless_ws, "vless",
                        vless_settings +
                            R"(,"streamSettings":{"network":"ws","wsSettings":{"path":"/vl"}})") +
                "," +
                inbound(trojan, "trojan",
                        R"("settings":{"clients":[{"password":"test-password"}]},)"
                        R"("streamSettings":{"network":"tcp",)" +
                            tls + "}") +
                "," +
                inbound(trojan_ws, "trojan",
                        R"("settings":{"clients":[{"password":"test-password"}]},)"
                        R"("streamSettings":{"network":"ws","wsSettings":{"path":"/tw"},)" +
                            tls + "}") +
                R"(],"outbounds":[{"protocol":"freedom","settings":{}}]})");
    }
    // The first wait gets 10s for process start-up and the rest use the default. The && stops at
    // the first port that never opens.
    bool ready() {
        return wait_for_port(vless, 10s) && wait_for_port(vless_tls) && wait_for_port(vless_ws) &&
               wait_for_port(trojan) && wait_for_port(trojan_ws);
    }

    TempDir dir;
    std::uint16_t vless, vless_tls, vless_ws, trojan, trojan_ws;
    ChildProcess process;
};

TEST(VlessTrojanPeers, HttpEchoAndUdpThroughV2ray) {
    if (!have_program("v2ray"))
        GTEST_SKIP() << "v2ray is needed";
    V2rayServer v2ray;
    ASSERT_TRUE(v2ray.ready());
    Origin origin;
    TcpEcho echo;
    UdpEcho udp_echo;
    // 3 MiB plus 17 bytes, with a letter every 97 bytes, so a shifted or dropped chunk changes the
    // comparison.
    std::string big(3 * 1024 * 1024 + 17, 'x');
    for (std::size_t i = 0; i < big.size(); i += 97)
        big[i] = static_cast<char>('a' + i % 26);
    struct Case {
        const char *name;
        std::string node;
        // Marks the cases whose UDP round trip is checked.
        bool udp;
    } cases[] = {
        {"vless", vless_node("n", v2ray.vless, ""), true},
        {"vless tls", vless_node("n", v2ray.vless_tls, ", tls: true, servername: localhost"), true},
        {"vless ws", vless_node("n", v2ray.vless_ws, ", network: ws, ws-opts: {path: /vl}"),
         false},
        {"trojan", trojan_node("n", v2ray.trojan, ", sni: localhost"), true},
        {"trojan ws",
         trojan_node("n", v2ray.trojan_ws, ", sni: localhost, network: ws, ws-opts: {path: /tw}"),
         true},
        // TLS over another proxy's stream, and UDP riding it.
        {"trojan through a vless hop",
         trojan_node("n", v2ray.trojan, ", sni: localhost, dialer-proxy: hop") +
             vless_node("hop", v2ray.vless, ""),
         true},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh core whose single MATCH rule sends all traffic through node "n".
        CoreHarness core("mixed-port: $MIXED\nproxies:\n" + c.node + "rules: [\"MATCH,n\"]\n");
        // An IPv4 address over SOCKS5 and a name over HTTP CONNECT, so both address forms reach
        // the node's request header.
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/v"), "origin:/v")
            << c.name;
        EXPECT_EQ(fetch_connect(core.mixed_port(), "localhost", origin.port(), "/name"),
                  "origin:/name")
            << c.name;
        // Compared with == so a mismatch does not print megabytes.
        EXPECT_TRUE(echo_through(core.mixed_port(), echo.port(), big) == big) << c.name;
        if (c.udp) {
            EXPECT_EQ(udp_round_trip(core.mixed_port(), udp_echo.port(), "dgram"), "echo:dgram")
                << c.name;
        }
    }
}

/// Debian's trojan server; what is not Trojan goes to its fallback.
struct TrojanServer {
    // dir, port, process is the declaration order, so port is chosen before write_config writes it
    // into the config that process is started with.
    explicit TrojanServer(std::uint16_t fallback)
        : port(free_port()), process("trojan", {"-c", write_config(fallback).string()}) {}
    // Bytes that are not a valid Trojan request go to remote_addr:remote_port. The server offers
    // only http/1.1 by ALPN.
    std::filesystem::path write_config(std::uint16_t fallback) {
        const auto &trust = trusted();
        return dir.write("trojan.json",
                         R"({"run_type":"server","local_addr":"127.0.0.1","local_port":)" +
                             std::to_string(port) +
                             R"(,"remote_addr":"127.0.0.1","remote_port":)" +
                             std::to_string(fallback) +
                             R"(,"password":["test-password"],"log_level":5,)"
                             R"("ssl":{"cert":")" +
                             trust.cert_file() + R"(","key":")" + trust.key_file() +
                             R"(","alpn":["http/1.1"]}})");
    }
    TempDir dir;
    std::uint16_t port;
    ChildProcess process;
};

// The trojan server's certificate is for "localhost": a node is refused when the name it
// checks is another one or an address, unless skip-cert-verify is set.
TEST(VlessTrojanPeers, TrojanServerCarriesTrafficAndCertificatesAreChecked) {
    if (!have_program("trojan"))
        GTEST_SKIP() << "trojan is needed";
    Origin origin;
    TcpEcho echo;
    // A free port with nothing listening, so a refused request gets no answer from anyone.
    TrojanServer server(free_port()); // nothing listens behind it: what is not Trojan ends

    ASSERT_TRUE(wait_for_port(server.port, 10s));
    std::string big(2 * 1024 * 1024 + 5, 't');
    struct Case {
        const char *name;
        std::string extra;
        bool works;
    } cases[] = {
        {"right name", ", sni: localhost, alpn: [http/1.1]", true},
        {"address, no name", "", false},
        {"wrong name", ", sni: wrong.example", false},
        {"wrong name, skipped", ", sni: wrong.example, skip-cert-verify: true", true},
        {"address, skipped", ", skip-cert-verify: true", true},
    };
    for (const auto &c : cases) {
        CoreHarness core("mixed-port: $MIXED\nproxies:\n" + trojan_node("n", server.port, c.extra) +
                         "rules: [\"MATCH,n\"]\n");
        // A failed node shows as an empty body.
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/t"),
                  c.works ? "origin:/t" : "")
            << c.name;
        if (c.works)
            EXPECT_TRUE(echo_through(core.mixed_port(), echo.port(), big) == big) << c.name;
    }
    // A wrong password is no Trojan request to the server: it goes to the fallback, not the target.
    CoreHarness core("mixed-port: $MIXED\nproxies:\n"
                     "  - {name: n, type: trojan, server: 127.0.0.1, port: " +
                     std::to_string(server.port) +
                     ", password: wrong, sni: localhost}\nrules: [\"MATCH,n\"]\n");
    // An empty body shows the request never reached the origin.
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/t"), "");
}

/// Answers every connection with fixed bytes after reading the request (or resets it).
class FakeServer {
public:
    // `answer` and `reset` are copied into the thread. Each connection reads once, up to 512
    // bytes, then gets the answer. With `reset`, linger(true, 0) makes the close send a reset
    // instead of a normal end.
    FakeServer(Bytes answer, bool reset)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this, answer, reset] {
            while (true) {
                tcp::socket s(io_);
                error_code ec;
                acceptor_.accept(s, ec);
                if (ec || stop_)
                    return;
                char request[512];
                s.read_some(asio::buffer(request), ec);
                asio::write(s, asio::buffer(answer), ec);
                if (reset)
                    s.set_option(asio::socket_base::linger(true, 0), ec);
                s.close(ec);
            }
        });
    }
    // Same stop order as HelloTlsServer: flag first, then a poke to wake the blocking accept, then
    // join.
    ~FakeServer() {
        stop_ = true;
        tcp::socket poke(io_);
        error_code ec;
        poke.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A server that answers VLESS with something else fails the connection it was asked for; the
// core goes on serving the others.
TEST(VlessTrojanPeers, BadServerAnswersFailOnlyTheirConnection) {
    Origin origin, other;
    // "Forged version" puts 7 where 0 belongs, with text after it that must not reach the client.
    // "Addons longer than the answer" claims 255 addon bytes and sends 3, then the server closes.
    struct Case {
        const char *name;
        Bytes answer;
        bool reset;
    } cases[] = {
        {"garbage", bytes("HTTP/1.1 400 Bad Request\r\n\r\n"), false},
        {"reset inside the header", {0}, true},
        {"forged version", {7, 0, 'o', 'r', 'i', 'g', 'i', 'n'}, false},
        {"addons longer than the answer", {0, 255, 1, 2, 3}, false},
    };
    // Only the origin's port goes to the fake node and everything else goes direct, so the second
    // fetch, in the same core, shows the failure stayed with its own connection.
    for (const auto &c : cases) {
        FakeServer fake(c.answer, c.reset);
        CoreHarness core("mixed-port: $MIXED\nproxies:\n" + vless_node("fake", fake.port(), "") +
                         "rules: [\"DST-PORT," + std::to_string(origin.port()) +
                         ",fake\", \"MATCH,DIRECT\"]\n");
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/f"), "")
            << c.name;
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", other.port(), "/d"), "origin:/d")
            << c.name;
    }
}

} // namespace
} // namespace core::test
