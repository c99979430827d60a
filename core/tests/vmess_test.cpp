// VMess (AEAD header): the key derivation against vectors computed apart from this code, the
// response parser against a fake server's hostile answers, then end to end — clients → the
// core's mixed port → Debian's v2ray (plain TCP, WebSocket, TLS + WebSocket, HTTP/2) → local
// origins.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <random>

#include <openssl/evp.h>

#include "crypto/vmess_header.h"
#include "crypto/vmess_kdf.h"
#include "outbound/proxy_factory.h"
#include "transport/host_resolver.h"
#include "outbound/vmess_codec.h"
#include "outbound/vmess_proxy.h"
#include "outbound/vmess_stream.h"
#include "transport/tcp_stream.h"
#include "echo_peers.h"
#include "test_support.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Writes each byte as two lowercase hex digits, high nibble first, so {0xB8, 0x31} gives "b831";
// an empty span gives "".
std::string hex(std::span<const std::uint8_t> b) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Byte i holds i truncated to 8 bits, so counting(3) is {0, 1, 2} and counting(300)[256] is 0; the
// fixed pattern keeps key-derivation inputs identical on every run.
Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i);
    return b;
}

constexpr const char *kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Derives the command key from the 16 bytes of kUuid; the dereference relies on kUuid parsing,
// which UuidsAreReadInTheirTextFormOnly checks.
VmessBlock test_cmd_key() { return vmess_cmd_key(*parse_uuid(kUuid)); }

// The same seed always gives the same text, so a failing size or cipher can be replayed; each char
// is the low byte of one generator output and may be NUL.
std::string random_text(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

// vmess_kdf's path takes strings, so raw id and nonce bytes go through this to be fed in
// unchanged.
std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

TEST(VmessCrypto, KeysMatchAnIndependentDerivation) {
    // Computed with Python's hmac module, nesting HMAC over HMAC as the protocol describes,
    // and the cryptography package's AES for the AuthID.
    const auto cmd = test_cmd_key();
    EXPECT_EQ(hex(cmd), "b50d916ac0cec067981af8e5f38a758f");
    EXPECT_EQ(hex(vmess_kdf(cmd, {})),
              "1e3858c2acb5e5338a1569aac055c295a0c0e2738b2d941c4bf461cdc363efb4");
    EXPECT_EQ(hex(vmess_kdf(cmd, {"AES Auth ID Encryption"})),
              "1415ba74ca8b3d041a8f583fb4116315c589ae7b6e81765b601aa166c62871f7");
    // The path mixes a label with 16 and 8 raw bytes, checking that binary elements, including a
    // leading zero byte, are hashed as given.
    const Bytes id = counting(16), nonce = counting(8);
    EXPECT_EQ(hex(vmess_kdf(cmd, {"VMess Header AEAD Key_Length", text(id), text(nonce)})),
              "e6e3dfda1dad7338c6454d172ca8ac0a89bcc0fdb7c3d3a33398898595617474");
    const std::uint8_t random[4] = {1, 2, 3, 4};
    const auto auth_id = vmess_auth_id(cmd, 1700000000, random);
    EXPECT_EQ(hex(auth_id), "4774fe5cc901ea4f81f2159909767a36");

    // vmess_open_auth_id reports the timestamp it recovered through `time`, so a true result must
    // also bring back 1700000000.
    std::uint64_t time = 0;
    EXPECT_TRUE(vmess_open_auth_id(cmd, auth_id, time));
    EXPECT_EQ(time, 1700000000u);
    auto other = auth_id;
    // Flipping a single bit of byte 3 must make the whole AuthID fail to open, not yield a wrong
    // time.
    other[3] ^= 1;
    EXPECT_FALSE(vmess_open_auth_id(cmd, other, time));
}

// Draws 1000 bytes (500 calls of next16) so the output runs past several SHAKE128 blocks of 168
// bytes; the empty seed covers absorbing nothing.
TEST(VmessCrypto, ShakeMatchesOpenSslAcrossBlocks) {
    for (std::size_t seed_size : {0, 16}) {
        const Bytes seed = counting(seed_size);
        Bytes expected(1000);
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        ASSERT_TRUE(EVP_DigestInit_ex(ctx, EVP_shake128(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, seed.data(), seed.size()) == 1 &&
                    EVP_DigestFinalXOF(ctx, expected.data(), expected.size()) == 1);
        EVP_MD_CTX_free(ctx);
        VmessShake shake(seed);
        Bytes got;
        // Each 16-bit value is split high byte first, so the comparison also pins next16 to
        // reading the stream big-endian; 1000 is even, so the loop stops exactly at the end.
        while (got.size() < expected.size()) {
            auto v = shake.next16();
            got.push_back(static_cast<std::uint8_t>(v >> 8));
            got.push_back(static_cast<std::uint8_t>(v));
        }
        EXPECT_EQ(hex(got), hex(expected)) << seed_size << "-byte seed";
    }
}

TEST(VmessCrypto, SealedRequestsOpenOnlyUnderTheirKeyAndWhole) {
    const auto cmd = test_cmd_key();
    const Bytes header = counting(60);
    const std::uint8_t random[4] = {9, 9, 9, 9};
    const std::uint8_t nonce[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The buffer is sized to the header plus the fixed overhead, and the seal must report writing
    // exactly that many bytes.
    Bytes sealed(header.size() + vmess_request_seal_overhead);
    ASSERT_EQ(vmess_seal_request(cmd, header, 1700000000, random, nonce, sealed.data()),
              sealed.size());
    std::size_t consumed = 0;
    auto opened = vmess_open_request(cmd, sealed.data(), sealed.size(), consumed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, header);
    EXPECT_EQ(consumed, sealed.size());
    // One byte short must give no header and consumed 0, meaning "need more", which
    // ScriptedServer's read loop tells apart from a refusal.
    EXPECT_FALSE(vmess_open_request(cmd, sealed.data(), sealed.size() - 1, consumed));
    EXPECT_EQ(consumed, 0u) << "incomplete, not refused";
    auto other = cmd;
    other[0] ^= 1;
    // Under a wrong key the request is refused, signalled by a nonzero consumed rather than 0.
    EXPECT_FALSE(vmess_open_request(other, sealed.data(), sealed.size(), consumed));
    EXPECT_NE(consumed, 0u);
    sealed[60] ^= 1; // inside the sealed header
    EXPECT_FALSE(vmess_open_request(cmd, sealed.data(), sealed.size(), consumed));
}

// Braced, upper-case text parses to the same bytes as the dashed lower-case form; the bad inputs
// are empty, undashed, 35 chars, an underscore for a dash, a non-hex digit and 37 chars.
TEST(VmessNode, UuidsAreReadInTheirTextFormOnly) {
    EXPECT_EQ(hex(*parse_uuid(kUuid)), "b831381d63244d53ad4f8cda48b30811");
    EXPECT_EQ(parse_uuid("{B831381D-6324-4D53-AD4F-8CDA48B30811}"), parse_uuid(kUuid));
    for (const char *bad : {"", "b831381d63244d53ad4f8cda48b30811",
                            "b831381d-6324-4d53-ad4f-8cda48b3081", "b831381d-6324-4d53-ad4f_8cda48b30811",
                            "g831381d-6324-4d53-ad4f-8cda48b30811", "b831381d-6324-4d53-ad4f-8cda48b308111"})
        EXPECT_FALSE(parse_uuid(bad)) << bad;
}

/// The message of the DialError a dial through `proxy` to example.com:80 throws.
std::string dial_failure(Proxy &proxy) {
    // Dials example.com:80 through `proxy` with a 2000 ms context and returns the DialError's
    // message; a dial that succeeds returns "(no failure)", which then shows up in the failing
    // expectation's text.
    HostResolver resolver;
    DialContext ctx{resolver, 2000ms};
    try {
        run_awaitable([](Proxy &proxy, DialContext ctx) -> awaitable<int> {
            std::vector<std::string> chain;
            const Metadata md = Metadata::inner("example.com", 80);
            co_await proxy.dial(md, ctx, chain);
            co_return 0;
        }(proxy, ctx));
    } catch (const DialError &e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(VmessNode, EntriesItCannotSpeakLoadAndFailEachDialWithTheReason) {
    const std::string good = std::string("server: 127.0.0.1, port: 1, uuid: ") + kUuid;
    struct Case {
        std::string fields;
        const char *reason; // nullptr: a dialable node
    } cases[] = {
        {good, nullptr},
        {good + ", alterId: 0, cipher: auto, udp: true", nullptr},
        {good + ", alterId: 64", "alterId > 0 (the legacy header) is not supported"},
        {good + ", alterId: many", "alterId 'many' is not a whole number"},
        {"server: 127.0.0.1, port: 1, uuid: not-a-uuid", "uuid 'not-a-uuid' is not a UUID"},
        {"server: 127.0.0.1, port: 1", "uuid is missing"},
        {good + ", cipher: aes-128-cfb", "VMess cipher 'aes-128-cfb' is not supported"},
        {good + ", network: grpc", "network grpc is not supported"},
    };
    const std::string name = "vm";
    for (const auto &c : cases) {
        // Every case must still build a proxy of type "Vmess": an entry it cannot speak loads as
        // an undialable node whose each dial fails with the reason, rather than being dropped.
        const EntryFields entry{name, 3, YAML::Load("{" + c.fields + "}")};
        auto proxy = make_vmess_proxy(entry);
        ASSERT_TRUE(proxy) << c.fields;
        EXPECT_EQ(proxy->type(), "Vmess") << c.fields;
        // A node is dialable exactly when its case lists no reason.
        EXPECT_EQ(proxy->dialable(), c.reason == nullptr) << c.fields;
        if (c.reason) {
            // dial_failure runs a second time only to print the message when the first check
            // fails.
            EXPECT_NE(dial_failure(*proxy).find(c.reason), std::string::npos)
                << c.fields << ": " << dial_failure(*proxy);
        }
    }
    // A node whose fields name no udp key reports no UDP support, while the second case above sets
    // udp: true.
    auto udp_off = make_vmess_proxy(EntryFields{name, 3, YAML::Load("{" + good + "}")});
    EXPECT_FALSE(udp_off->supports_udp());
}

// ---- a scripted server's answers ----

/// What a server learns from a request header: the body keys, the response byte and framing.
struct RequestSeen {
    VmessBodyKeys body;
    std::uint8_t response_auth = 0;
    VmessFraming framing;
};

// Reads fixed offsets of the opened header: byte 0 is skipped, bytes 1–16 are the body IV, 17–32
// the body key, 33 the response byte, 34 the option bits (1 chunked, 4 masking, 8 padding) and the
// low nibble of 35 the security; the header must hold at least 36 bytes, which is not checked.
RequestSeen read_request_header(const Bytes &header) {
    RequestSeen r;
    std::copy(header.begin() + 1, header.begin() + 17, r.body.iv.begin());
    std::copy(header.begin() + 17, header.begin() + 33, r.body.key.begin());
    r.response_auth = header[33];
    r.framing.chunked = header[34] & 1;
    r.framing.masking = header[34] & 4;
    r.framing.padding = header[34] & 8;
    r.framing.security = static_cast<VmessSecurity>(header[35] & 0x0F);
    return r;
}

/// A sealed response header answering with `auth` (the request's byte, unless forged).
Bytes response_header(const RequestSeen &r, std::uint8_t auth) {
    // The response keys come from the response body keys, which are derived from the request's
    // body keys, so only the client that sent this request can open the answer.
    const auto keys = vmess_response_header_keys(vmess_response_body_keys(r.body));
    // The sealed length field carries 4, big-endian, for a 4-byte header: the response byte
    // followed by three zeros.
    const std::uint8_t length[2] = {0, 4};
    const std::uint8_t header[4] = {auth, 0, 0, 0};
    // 2 bytes of length plus their 16-byte tag, then 4 header bytes plus theirs: 38 bytes, with
    // the header sealed at offset 18.
    Bytes out(2 + 16 + 4 + 16);
    vmess_gcm_seal(keys.length_key, keys.length_nonce, {}, length, 2, out.data());
    vmess_gcm_seal(keys.header_key, keys.header_nonce, {}, header, 4, out.data() + 18);
    return out;
}

/// Response chunks as the server seals them, one entry each: each payload, then the end
/// chunk when `end`.
std::vector<Bytes> sealed_chunks(const RequestSeen &r, const std::vector<std::string> &payloads,
                                 bool end) {
    // A fresh encoder per call starts the length masks at the beginning of the stream, as a
    // server's first response does.
    VmessChunkEncoder encoder(r.framing, vmess_response_body_keys(r.body));
    std::vector<Bytes> out;
    for (const auto &p : payloads) {
        // max_output is an upper bound; the chunk is trimmed to what encode actually wrote.
        Bytes chunk(encoder.max_output(p.size()));
        chunk.resize(encoder.encode(reinterpret_cast<const std::uint8_t *>(p.data()), p.size(),
                                    chunk.data()));
        out.push_back(std::move(chunk));
    }
    if (end) {
        // The end chunk carries no payload and is made with encode_chunk directly.
        Bytes chunk(encoder.max_output(0));
        chunk.resize(encoder.encode_chunk(nullptr, 0, chunk.data()));
        out.push_back(std::move(chunk));
    }
    return out;
}

Bytes joined(const std::vector<Bytes> &parts) {
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes response_chunks(const RequestSeen &r, const std::vector<std::string> &payloads, bool end) {
    return joined(sealed_chunks(r, payloads, end));
}

// Takes the left side by value, so chains such as header + chunks + tail append into one
// temporary.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// Accepts one connection on 127.0.0.1, reads a request header sealed for the test user,
/// writes what `answer` makes of it, then closes (with a reset when `reset`).
class ScriptedServer {
public:
    ScriptedServer(std::function<Bytes(const RequestSeen &)> answer, bool reset)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this, answer = std::move(answer), reset] {
            tcp::socket s(io_);
            error_code ec;
            acceptor_.accept(s, ec);
            Bytes in;
            std::array<std::uint8_t, 4096> buf;
            std::optional<Bytes> header;
            // Retries opening from the start of everything read so far after each read, since the
            // header may arrive split over several reads.
            while (!ec && !header) {
                std::size_t n = s.read_some(asio::buffer(buf), ec);
                in.insert(in.end(), buf.begin(), buf.begin() + n);
                std::size_t consumed = 0;
                header = vmess_open_request(test_cmd_key(), in.data(), in.size(), consumed);
                // A nonzero consumed with no header means the request was refused, so the thread
                // leaves and the socket closes without answering.
                if (!header && consumed > 0)
                    return;
            }
            // The client closed or failed before a whole header arrived, so nothing is answered.
            if (!header)
                return;
            // The whole scripted answer goes out in one write, built from what the header
            // revealed.
            asio::write(s, asio::buffer(answer(read_request_header(*header))), ec);
            if (reset) {
                // Closed here, not by the destructor, which would undo the zero linger.
                s.set_option(asio::socket_base::linger(true, 0), ec);
                s.close(ec);
                return;
            }
                // The half-close lets the client read the answer to its end and then see EOF.
                s.shutdown(tcp::socket::shutdown_send, ec);
            // Drain until the client closes, so a close here never races its last write.
            while (!ec)
                s.read_some(asio::buffer(buf), ec);
        });
    }
    ~ScriptedServer() {
        error_code ec;
        acceptor_.close(ec);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    // Initialized after acceptor_ because it is declared after it, and members are initialized in
    // declaration order, so the acceptor is already bound.
    std::uint16_t port_ = acceptor_.local_endpoint().port();
    std::thread thread_;
};

// What a session read before it ended, and the error that ended it (eof for a clean end).
struct ReadOutcome {
    std::string data;
    error_code ec;
};

/// A VMess session to 127.0.0.1:port read to its end through a `read_size` buffer.
ReadOutcome read_session(std::uint16_t port, std::size_t read_size,
                         VmessSecurity security = VmessSecurity::aes_128_gcm) {
    return run_awaitable([](std::uint16_t port, std::size_t read_size,
                            VmessSecurity security) -> awaitable<ReadOutcome> {
        auto ex = co_await asio::this_coro::executor;
        tcp::socket socket(ex);
        ReadOutcome out;
        // A failed connect returns with empty data and the connect error.
        co_await socket.async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec_awaitable(out.ec));
        if (out.ec)
            co_return out;
        VmessStream vmess(std::make_unique<TcpStream>(std::move(socket)), test_cmd_key(),
                          VmessRequest::random(VmessFraming::of(security, false), false,
                                               "example.com", 80));
        // A failed request send leaves out.ec set, so the loop below never reads.
        co_await vmess.send_request(out.ec);
        std::vector<char> buf(read_size);
        // Reads until any error, eof included; the bytes of the last read are appended before the
        // error stops the loop, so data holds everything delivered.
        while (!out.ec) {
            std::size_t n = co_await vmess.read_some(asio::buffer(buf), out.ec);
            out.data.append(buf.data(), n);
        }
        co_return out;
    }(port, read_size, security));
}

TEST(VmessResponse, ScriptedAnswersEndCleanlyOrFailWithTheirReason) {
    const std::string big(20000, 'b');
    struct Case {
        const char *label;
        std::function<Bytes(const RequestSeen &)> answer;
        bool reset;
        std::string data;
        error_code expected;
    } cases[] = {
        {"an answer in chunks, then the end chunk",
         [&](const RequestSeen &r) {
             // The answer the other cases spoil: a valid header, chunks for "hello" and 20000
             // bytes, then the end chunk, ending in plain eof.
             return response_header(r, r.response_auth) + response_chunks(r, {"hello", big}, true);
         },
         false, "hello" + big, asio::error::eof},
        {"nothing at all", [](const RequestSeen &) { return Bytes(); }, false, "",
         VmessError::no_answer},
        {"garbage", [](const RequestSeen &) { return Bytes(64, 0x5a); }, false, "",
         VmessError::header_unreadable},
        {"a reset inside the header",
         [](const RequestSeen &r) {
             // Cutting the 38-byte header to 10 stops inside the 18-byte sealed length; with the
             // reset the connection_reset error must come through unchanged.
             auto h = response_header(r, r.response_auth);
             h.resize(10);
             return h;
         },
         true, "", asio::error::connection_reset},
        {"an end inside the header",
         [](const RequestSeen &r) {
             // 25 bytes keep the sealed length and 7 of the 20 sealed header bytes, then a clean
             // close: truncated, not no_answer.
             auto h = response_header(r, r.response_auth);
             h.resize(25);
             return h;
         },
         false, "", VmessError::truncated},
        {"a header answering another request",
         [](const RequestSeen &r) {
             // The cast wraps 255 to 0, so the byte still differs from the request's.
             return response_header(r, static_cast<std::uint8_t>(r.response_auth + 1)) +
                    response_chunks(r, {"x"}, true);
         },
         false, "", VmessError::foreign_response},
        {"a length past the limit",
         [](const RequestSeen &r) {
             // Replays the client's mask stream from the response IV so the client unmasks this
             // length to exactly 0xFFFF.
             VmessShake shake(vmess_response_body_keys(r.body).iv);
             shake.next16(); // the padding length comes first
             const std::uint16_t length = 0xFFFF ^ shake.next16();
             // Only 100 bytes follow the length, so the error must come from the length check, not
             // from waiting for the rest.
             return response_header(r, r.response_auth) +
                    Bytes{static_cast<std::uint8_t>(length >> 8),
                          static_cast<std::uint8_t>(length)} +
                    Bytes(100, 0);
         },
         false, "", VmessError::bad_length},
        {"a chunk that does not authenticate",
         [](const RequestSeen &r) {
             auto chunks = sealed_chunks(r, {"first", "second"}, true);
             // The first chunk opens and reaches the reader, so "first" is delivered before the
             // failure.
             chunks[1][4] ^= 1; // in the second chunk's sealed payload
             return response_header(r, r.response_auth) + joined(chunks);
         },
         false, "first", VmessError::authentication_failed},
        {"an end inside a chunk",
         [](const RequestSeen &r) {
             // Without the end chunk and 3 bytes short, the second chunk is incomplete when the
             // connection ends: truncated rather than eof.
             auto chunks = response_chunks(r, {"whole", "cut short"}, false);
             chunks.resize(chunks.size() - 3);
             return response_header(r, r.response_auth) + chunks;
         },
         false, "whole", VmessError::truncated},
    };
    for (const auto &c : cases) {
        // A small buffer takes chunks in pieces; a large one opens them straight into it.
        for (std::size_t read_size : {1000, 70000}) {
            // Each run gets its own server, since one serves a single connection.
            ScriptedServer server(c.answer, c.reset);
            auto got = read_session(server.port(), read_size);
            // EXPECT_TRUE keeps the 20000-byte strings out of the failure text, printing only the
            // size.
            EXPECT_TRUE(got.data == c.data) << c.label << ": " << got.data.size() << " bytes";
            EXPECT_EQ(got.ec, c.expected) << c.label << ": " << got.ec.message();
        }
    }
}

TEST(VmessResponse, ChunkFramingOfEachCipherRoundTrips) {
    // The server's side of each cipher, as the fake server seals it, read back by the client.
    for (auto security : {VmessSecurity::aes_128_gcm, VmessSecurity::chacha20_poly1305,
                          VmessSecurity::none, VmessSecurity::zero}) {
        // 50000 random bytes, read back through a 4096-byte buffer, so every cipher's chunks are
        // taken in pieces.
        const std::string payload = random_text(50000, 3);
        ScriptedServer server(
            [&](const RequestSeen &r) {
                // When the framing is not chunked the payload follows the header as raw bytes, and
                // the end comes only from the close.
                if (!r.framing.chunked) // zero: the raw bytes after the header
                    return response_header(r, r.response_auth) +
                           Bytes(payload.begin(), payload.end());
                return response_header(r, r.response_auth) + response_chunks(r, {payload}, true);
            },
            false);
        auto got = read_session(server.port(), 4096, security);
        EXPECT_TRUE(got.data == payload) << int(security) << ": " << got.data.size();
        EXPECT_EQ(got.ec, asio::error::eof) << int(security) << ": " << got.ec.message();
    }
}

// ---- the request body as it leaves ----

/// Keeps what is written to it, one entry per write.
class RecordingStream final : public Stream {
public:
    explicit RecordingStream(asio::any_io_executor ex) : ex_(std::move(ex)) {}
    // Reading always ends at once with eof; the request-body test only writes.
    awaitable<std::size_t> read_some(asio::mutable_buffer, error_code &ec) override {
        ec = asio::error::eof;
        co_return 0;
    }
    // Each call is recorded as its own entry, so the test counts the inner writes a VmessStream
    // write makes.
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override {
        ec = {};
        const auto *p = static_cast<const std::uint8_t *>(buffer.data());
        writes.emplace_back(p, p + buffer.size());
        co_return;
    }
    void shutdown_send() override {}
    void close() override {}
    asio::any_io_executor executor() override { return ex_; }
    std::vector<Bytes> writes;

private:
    asio::any_io_executor ex_;
};

/// The payload sizes of the request body's chunks, read as a server reads their lengths.
std::vector<std::size_t> request_chunk_payloads(const VmessRequest &request, const Bytes &body) {
    // Seeded with the request's body IV, as the server's mask stream would be.
    VmessShake shake(request.body.iv);
    std::vector<std::size_t> payloads;
    std::size_t at = 0;
    while (at + 2 <= body.size()) {
        // Per chunk the first value mod 64 is the padding length and the second unmasks the 2-byte
        // length, which covers payload, padding and tag; a 100-byte payload with padding 10 has
        // length 110 + tag_size.
        const std::size_t padding = shake.next16() % 64;
        const std::size_t length = (std::size_t(body[at]) << 8 | body[at + 1]) ^ shake.next16();
        payloads.push_back(length - padding - AeadMethod::tag_size);
        // Skips the two length bytes and the sealed chunk they announce.
        at += 2 + length;
    }
    // The loop must land exactly on the end; anything left means a chunk cut short.
    EXPECT_EQ(at, body.size()) << "a chunk cut off";
    return payloads;
}

// Each write is sent whole, at once (nothing held back for later), as full chunks but for the
// last; a copy loop's large read goes out with one system call.
TEST(VmessRequestBody, WritesGoOutWholeAsFullChunksWithOneInnerWritePerBatch) {
    // The write unit a VmessStream reports must equal the encoder's largest chunk payload;
    // chunks(full, last) lists `full` chunks of that size, then `last` if it is nonzero.
    static constexpr std::size_t unit = VmessChunkEncoder::max_payload;
    auto chunks = [](std::size_t full, std::size_t last) {
        std::vector<std::size_t> c(full, unit);
        if (last > 0)
            c.push_back(last);
        return c;
    };
    struct Case {
        const char *what;
        std::size_t size;
        std::size_t writes;
        std::vector<std::size_t> chunks;
    } cases[] = {
        {"a few bytes", 100, 1, chunks(0, 100)},
        {"a bulk read in whole chunks", 4 * unit, 1, chunks(4, 0)},
        {"a bulk read of four Shadowsocks chunks", 4 * 16383, 1, chunks(4, 4 * 16383 - 4 * unit)},
        {"more than one batch", 12 * unit + 4352, 3, chunks(12, 4352)},
    };
    for (const auto &c : cases) {
        // The request is made outside the coroutine so its IV can be reused below to read back the
        // chunk lengths.
        const auto request = VmessRequest::random(
            VmessFraming::of(VmessSecurity::aes_128_gcm, false), false, "example.com", 80);
        auto sent = run_awaitable([&]() -> awaitable<std::vector<Bytes>> {
            // The stream takes ownership of the recorder, so a raw pointer is kept; the writes are
            // copied out while vmess is still alive.
            auto recorder = std::make_unique<RecordingStream>(co_await asio::this_coro::executor);
            auto *seen = recorder.get();
            VmessStream vmess(std::move(recorder), test_cmd_key(), request);
            EXPECT_EQ(vmess.write_unit(), unit);
            const Bytes data = counting(c.size);
            error_code ec;
            co_await vmess.write(asio::buffer(data), ec);
            EXPECT_FALSE(ec) << c.what << ": " << ec.message();
            co_return seen->writes;
        }());
        EXPECT_EQ(sent.size(), c.writes) << c.what;
        // Only the payload sizes of the chunks are compared, not their bytes.
        EXPECT_EQ(request_chunk_payloads(request, joined(sent)), c.chunks) << c.what;
    }
}

// ---- end to end through v2ray ----

/// Debian's v2ray with VMess inbounds on free ports: plain TCP, WebSocket on /vmws, TLS +
/// WebSocket on /vmtls and HTTP/2 (over TLS) on /vmh2, all for one user with alterId 0.
class V2rayVmessServer {
public:
    V2rayVmessServer()
        : tcp_port(free_port()), ws_port(free_port()), tls_port(free_port()),
          h2_port(free_port()) {
        // The certificate and key go into the temporary directory, where the TLS and HTTP/2
        // inbounds read them.
        SelfSigned cert;
        cert.write_pem(dir_.path() / "cert.pem", dir_.path() / "key.pem");
        // One user with this test's UUID and alterId 0, the only kind of node the client accepts.
        const std::string client =
            std::string(R"({"clients":[{"id":")") + kUuid + R"(","alterId":0}]})";
        // `stream` is empty or starts with a comma, so it appends streamSettings after settings
        // inside the same object.
        auto inbound = [&](std::uint16_t port, const std::string &stream) {
            return R"({"listen":"127.0.0.1","port":)" + std::to_string(port) +
                   R"(,"protocol":"vmess","settings":)" + client + stream + "}";
        };
        // Ends with a comma, so the wsSettings or httpSettings that follow stay in the same
        // streamSettings object.
        const std::string tls = R"("security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" +
                                (dir_.path() / "cert.pem").string() + R"(","keyFile":")" +
                                (dir_.path() / "key.pem").string() + R"("}]},)";
        // The h2 inbound lists h2.test as its host, which the client's h2-opts must send; the
        // freedom outbound lets v2ray reach the local origins directly.
        auto conf = dir_.write(
            "v2ray.json",
            R"({"log":{"loglevel":"none"},"inbounds":[)" + inbound(tcp_port, "") + "," +
                inbound(ws_port, R"(,"streamSettings":{"network":"ws","wsSettings":{"path":"/vmws"}})") +
                "," +
                inbound(tls_port, R"(,"streamSettings":{"network":"ws",)" + tls +
                                      R"("wsSettings":{"path":"/vmtls"}})") +
                "," +
                inbound(h2_port, R"(,"streamSettings":{"network":"h2",)" + tls +
                                     R"("httpSettings":{"host":["h2.test"],"path":"/vmh2"}})") +
                R"(],"outbounds":[{"protocol":"freedom","settings":{}}]})");
        process_.emplace("v2ray", std::vector<std::string>{"-config", conf.string()});
        // Ready only once all four ports accept connections, each given up to 10 seconds.
        ready_ = wait_for_port(tcp_port, 10s) && wait_for_port(ws_port, 10s) &&
                 wait_for_port(tls_port, 10s) && wait_for_port(h2_port, 10s);
    }
    bool ready() const { return ready_; }

    std::uint16_t tcp_port, ws_port, tls_port, h2_port;

private:
    TempDir dir_;
    // Declared after dir_, so it is destroyed first, before the temporary files are removed.
    std::optional<ChildProcess> process_;
    bool ready_ = false;
};

// Builds one list item of the proxies section, two-space indented and newline-terminated; `extra`
// goes inside the braces and so must start with ", ".
std::string vmess_node(const std::string &name, std::uint16_t port, const std::string &cipher,
                       const std::string &extra = {}) {
    return "  - {name: " + name + ", type: vmess, server: 127.0.0.1, port: " +
           std::to_string(port) + ", uuid: " + kUuid + ", alterId: 0, cipher: " + cipher +
           ", udp: true" + extra + "}\n";
}


// Twenty core instances in all, four transports by five ciphers, each fetching by host name over
// SOCKS5, three times by IP over HTTP and echoing just over 2 MiB.
TEST(Vmess, ThroughV2rayForEachCipherAndTransport) {
    if (!have_program("v2ray"))
        GTEST_SKIP() << "v2ray is needed";
    V2rayVmessServer server;
    ASSERT_TRUE(server.ready());
    Origin origin;
    TcpEcho echo;
    const std::string big = random_text(2 * 1024 * 1024 + 33, 7);
    struct Transport {
        const char *label;
        std::uint16_t port;
        std::string options;
    } transports[] = {
        {"tcp", server.tcp_port, ""},
        {"ws", server.ws_port, ", network: ws, ws-opts: {path: /vmws}"},
        {"ws+tls", server.tls_port,
         ", network: ws, tls: true, servername: localhost, skip-cert-verify: true, ws-opts: "
         "{path: /vmtls}"},
        {"h2", server.h2_port,
         ", network: h2, tls: true, servername: localhost, skip-cert-verify: true, h2-opts: "
         "{host: [h2.test], path: /vmh2}"},
    };
    for (const auto &t : transports) {
        for (const char *cipher : {"auto", "aes-128-gcm", "chacha20-poly1305", "none", "zero"}) {
            const std::string label = std::string(t.label) + " " + cipher;
            CoreHarness core("mixed-port: $MIXED\nproxies:\n" +
                             vmess_node("vm", t.port, cipher, t.options) +
                             "rules: [\"MATCH,vm\"]\n");
            EXPECT_EQ(fetch_socks5(core.mixed_port(), "localhost", origin.port(), "/s"),
                      "origin:/s")
                << label;
            // Three requests on one connection must come back as three answers in a row.
            EXPECT_EQ(fetch_absolute(core.mixed_port(), "127.0.0.1", origin.port(), "/k", 3),
                      "origin:/korigin:/korigin:/k")
                << label;
            // EXPECT_TRUE keeps the 2 MiB strings out of the failure text.
            EXPECT_TRUE(echo_through(core.mixed_port(), echo.port(), big) == big) << label;
        }
    }
}

// UDP over each cipher on plain TCP, and "auto" once over WebSocket.
TEST(Vmess, UdpThroughV2ray) {
    if (!have_program("v2ray"))
        GTEST_SKIP() << "v2ray is needed";
    V2rayVmessServer server;
    ASSERT_TRUE(server.ready());
    UdpEcho udp_echo;
    struct Case {
        const char *cipher;
        std::uint16_t port;
        std::string options;
    } cases[] = {
        {"aes-128-gcm", server.tcp_port, ""},
        {"chacha20-poly1305", server.tcp_port, ""},
        {"none", server.tcp_port, ""},
        {"zero", server.tcp_port, ""},
        {"auto", server.ws_port, ", network: ws, ws-opts: {path: /vmws}"},
    };
    for (const auto &c : cases) {
        CoreHarness core("mixed-port: $MIXED\nproxies:\n" +
                         vmess_node("vm", c.port, c.cipher, c.options) +
                         "rules: [\"MATCH,vm\"]\n");
        const std::string label = std::string(c.cipher) + c.options;
        EXPECT_EQ(udp_round_trip(core.mixed_port(), udp_echo.port(), "query-1"), "echo:query-1")
            << label;
        // One of the size of a QUIC packet.
        EXPECT_EQ(udp_round_trip(core.mixed_port(), udp_echo.port(), std::string(1200, 'q')),
                  "echo:" + std::string(1200, 'q'))
            << label;
    }
}


// A node whose UUID v2ray does not know must fail only the connections routed to it, while another
// node on the same server keeps working.
TEST(Vmess, AWrongUuidFailsItsConnectionsOnly) {
    if (!have_program("v2ray"))
        GTEST_SKIP() << "v2ray is needed";
    V2rayVmessServer server;
    ASSERT_TRUE(server.ready());
    Origin origin;
    std::string wrong = vmess_node("wrong", server.tcp_port, "aes-128-gcm");
    // Overwrites the UUID's first 8 characters, turning it into a user the server does not have.
    wrong.replace(wrong.find(kUuid), 8, "00000000");
    CoreHarness core("mixed-port: $MIXED\nproxies:\n" + wrong +
                     vmess_node("right", server.tcp_port, "aes-128-gcm") +
                     "rules: [\"DOMAIN,localhost,wrong\", \"MATCH,right\"]\n");
    std::mutex m;
    std::vector<std::string> warnings;
    // The callback can run on the core's threads, so the list is guarded by the mutex.
    int id = core.service().log().subscribe(LogLevel::Warning,
                                            [&](LogLevel, const std::string &line) {
                                                std::lock_guard lock(m);
                                                warnings.push_back(line);
                                            });
    const auto started = std::chrono::steady_clock::now();
    // The failed dial leaves the client with an empty answer; how long it took is printed if the
    // log check fails.
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "localhost", origin.port(), "/w"), "");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/r"), "origin:/r");
    // The relay logs the failed answer when it ends, which may be a moment after the client
    // gave up: wait for the line rather than race it.
    const auto logged = [&] {
        std::lock_guard lock(m);
        std::string all;
        for (const auto &w : warnings)
            all += w + "\n";
        return all;
    };
    // Polls for up to 50 × 100 ms = 5 s before checking.
    for (int i = 0; i < 50 && logged().find("without answering") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // m and warnings are declared after core and so are destroyed before it; unsubscribing here
    // stops the callback from reaching them afterwards.
    core.service().log().unsubscribe(id);
    const std::string all = logged();
    EXPECT_NE(all.find("VMess: the server closed the connection without answering"),
              std::string::npos)
        << all << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
}

} // namespace
} // namespace core::test
