// Shadowsocks AEAD: the codec against fixed vectors and hostile input, then end to end —
// clients → the core's mixed port → ss-server or v2ray's Shadowsocks inbound → local origins.
// The 2022 edition runs against the tests' own server (data/ss2022_server.py), written in
// Python on other libraries' primitives.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <random>
#include <thread>

#include "crypto/blake3.h"
#include "crypto/hchacha20.h"
#include "crypto/key_derivation.h"
#include "outbound/shadowsocks_decoder.h"
#include "outbound/shadowsocks_encoder.h"
#include "outbound/shadowsocks_packet_conn.h"
#include "outbound/shadowsocks_stream.h"
#include "common/base64.h"
#include "transport/tcp_stream.h"
#include "echo_peers.h"
#include "test_support.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Lowercase hex, high nibble first; the byte 0xab becomes "ab".
std::string hex(const Bytes &b) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// The same seed always yields the same bytes, so a failing size can be reproduced. Each mt19937
// output is cut to its low byte.
Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &c : b)
        c = static_cast<std::uint8_t>(rng());
    return b;
}

// The three AEAD ciphers that the codec and ss-server tests loop over.
const char *const kMethods[] = {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"};

TEST(ShadowsocksCrypto, KeysMatchOpenSslReference) {
    // openssl enc -aes-256-cbc -k test-password -nosalt -P -md md5
    EXPECT_EQ(hex(password_to_key("test-password", 32)),
              "dfb450efddbb5387197c84460623675b69f2cebcd8ef520a3dfddef7c3d540b2");
    // The 16-byte key equals the first half of the 32-byte key, as the two expected strings show.
    EXPECT_EQ(hex(password_to_key("test-password", 16)), "dfb450efddbb5387197c84460623675b");
    // openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt hexkey:00..1f -kdfopt hexsalt:ab*32
    //   -kdfopt info:ss-subkey HKDF
    Bytes key(32), salt(32, 0xab), out(32);
    // The key holds bytes 0 to 31 and the salt holds 32 bytes of 0xab, matching the hexkey and
    // hexsalt of the openssl command above.
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<std::uint8_t>(i);
    derive_subkey(key.data(), key.size(), salt.data(), salt.size(), out.data(), out.size());
    EXPECT_EQ(hex(out), "1c88938c5b80df9cb95136b4425205ae1f76d29622ebb76fe3feae654536ea1a");
    // Names are looked up case-insensitively.
    EXPECT_NE(AeadMethod::find("AES-128-GCM"), nullptr);
    // The shorter chacha20 name is an alias: both names return the same entry.
    EXPECT_EQ(AeadMethod::find("chacha20-poly1305"), AeadMethod::find("chacha20-ietf-poly1305"));
    // Stream ciphers such as CFB have no entry, so find returns nullptr.
    EXPECT_EQ(AeadMethod::find("aes-256-cfb"), nullptr);
    ASSERT_NE(AeadMethod::find("2022-blake3-aes-128-gcm"), nullptr);
    EXPECT_TRUE(AeadMethod::find("2022-blake3-aes-128-gcm")->edition_2022);
    // Only the listed 2022 methods exist; a chacha8 variant is not offered.
    EXPECT_EQ(AeadMethod::find("2022-blake3-chacha8-poly1305"), nullptr);
}

// The byte at index i is i modulo 251, so indices 0..250 hold 0..250 and index 251 holds 0 again.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i % 251);
    return b;
}

TEST(Shadowsocks2022Crypto, Blake3AndHChaCha20MatchReferences) {
    // Inputs i % 251; expected outputs from Debian's b3sum, e.g. for the third case the
    // bytes of range(64) modulo 251 piped into
    //   b3sum --no-names -l 32 --derive-key "shadowsocks 2022 session subkey"
    struct Case {
        // input is the length of the pattern that is hashed, and output is the length of the
        // result in bytes.
        std::size_t input;
        std::size_t output;
        const char *context; // nullptr: plain hash
        const char *expected;
    } cases[] = {
        {0, 32, nullptr, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {1024, 100, nullptr,
         "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af71cf8107265ecdaf8505b95"
         "d8fcec83a98a6a96ea5109d2c179c47a387ffbb404756f6eeae7883b446b70ebb144527c2075ab8ab204c0"
         "086bb22b7c93d465efc57f8d917f"},
        {64, 32, "shadowsocks 2022 session subkey",
         "374fca03e4dae7f998fd7e59c1edfcc8e3197f4db1c19ca1671be3b66a92ddda"},
        {48, 16, "shadowsocks 2022 identity subkey", "d03d862b5351843498b5fe4be23a7477"},
    };
    // A context selects BLAKE3's key-derivation mode; otherwise the plain hash runs with an
    // extended output length.
    for (const auto &c : cases) {
        Bytes out(c.output);
        if (c.context)
            blake3::derive_key(c.context, pattern(c.input), out);
        else
            blake3::hash(pattern(c.input), out);
        EXPECT_EQ(hex(out), c.expected) << c.input << " bytes";
    }
    Bytes digest(32);
    // The hash accepts at most 1024 bytes, which the second case uses; a 1025-byte input is
    // refused with std::length_error.
    EXPECT_THROW(blake3::hash(pattern(1025), digest), std::length_error);

    // The session subkey is derived from the key followed by the salt.
    Bytes material = pattern(64), subkey(32);
    // The key is pattern bytes 0..31 and the salt is bytes 32..63, so together they make
    // pattern(64). The result must therefore equal the third case, which derives from those 64
    // bytes directly.
    derive_session_key(*AeadMethod::find("2022-blake3-aes-256-gcm"),
                       std::span(material).first(32), std::span(material).last(32),
                       subkey.data());
    EXPECT_EQ(hex(subkey), cases[2].expected);

    // draft-irtf-cfrg-xchacha, section 2.2.1.
    Bytes key = pattern(32), hsubkey(32);
    // The nonce and expected output come from the test vector named above. The key is pattern(32),
    // the bytes 0 to 31.
    const Bytes nonce = {0, 0, 0, 9, 0, 0, 0, 0x4a, 0, 0, 0, 0, 0x31, 0x41, 0x59, 0x27};
    hchacha20(key.data(), nonce.data(), hsubkey.data());
    EXPECT_EQ(hex(hsubkey), "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");
}

TEST(Shadowsocks2022Crypto, PasswordsAreBase64KeysOfTheMethodsSize) {
    // The passwords are base64 text of raw keys. In a colon-separated list the last key is the
    // user key and every earlier key is an identity key.
    const std::string k16 = base64_encode(std::string(16, 'a'));
    const std::string k32 = base64_encode(std::string(32, 'b'));
    const std::string i32 = base64_encode(std::string(32, 'i'));
    struct Case {
        const char *method;
        std::string password;
        std::size_t identities; // when valid
        const char *problem;    // nullptr: valid
    } cases[] = {
        {"2022-blake3-aes-128-gcm", k16, 0, nullptr},
        {"2022-blake3-aes-256-gcm", i32 + ":" + k32, 1, nullptr},
        {"2022-blake3-aes-256-gcm", i32 + ":" + i32 + ":" + k32, 2, nullptr},
        {"2022-blake3-aes-128-gcm", k32, 0, "base64 keys of 16 bytes"},
        {"2022-blake3-aes-256-gcm", "base64-encoded-32-byte-server-key=", 0, "of 32 bytes"},
        {"2022-blake3-aes-256-gcm", "", 0, "of 32 bytes"},
        {"2022-blake3-aes-256-gcm", i32 + ":", 0, "key 2 is not one"},
        {"2022-blake3-chacha20-poly1305", i32 + ":" + k32, 0, "identity headers need AES"},
    };
    for (const auto &c : cases) {
        std::string problem;
        auto keys = parse_2022_password(*AeadMethod::find(c.method), c.password, problem);
        if (!c.problem) {
            ASSERT_TRUE(keys) << c.password << ": " << problem;
            EXPECT_EQ(keys->identities.size(), c.identities) << c.password;
            // The user key always has the method's key size, with or without identities.
            EXPECT_EQ(keys->user.size(), AeadMethod::find(c.method)->key_size);
        } else {
            EXPECT_FALSE(keys) << c.password;
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

/// Encodes `plain` in pieces of `write` bytes, then decodes the result fed `feed` bytes at a
/// time into an output of `out_size` (0: each chunk opened in place); returns the plaintext and
/// the decoder's state.
struct RoundTrip {
    // The decoded plaintext, in order.
    Bytes plain;
    // The decoder's error once decoding stopped, if any.
    std::optional<ShadowsocksError> error;
    // True when the decoder stands between chunks and no fed bytes are left over.
    bool at_boundary = false;
};
RoundTrip round_trip(const AeadMethod &m, const Bytes &key, const Bytes &plain,
                     std::size_t write, std::size_t feed, std::size_t out_size,
                     const std::function<void(Bytes &)> &tamper = {},
                     const Bytes &decoder_key = {}) {
    ShadowsocksEncoder enc(m, key);
    Bytes wire;
    // The `i == 0` clause runs the encoder once for empty input, so the salt alone still goes on
    // the wire (the "salt only" case). Each write is encoded on its own, and max_output gives room
    // before the buffer is cut to the real size.
    for (std::size_t i = 0; i < plain.size() || i == 0; i += write) {
        std::size_t n = std::min(write, plain.size() - i);
        Bytes out(enc.max_output(n));
        out.resize(enc.encode(plain.data() + i, n, out.data()));
        wire.insert(wire.end(), out.begin(), out.end());
    }
    if (tamper)
        tamper(wire);
    // A separate decoder_key lets a case decode with a different password than the encoder used.
    ShadowsocksDecoder dec(m, decoder_key.empty() ? key : decoder_key);
    Bytes pending, out(out_size), result;
    for (std::size_t i = 0; i < wire.size(); i += feed) {
        pending.insert(pending.end(), wire.begin() + i,
                       wire.begin() + std::min(wire.size(), i + feed));
        // In-place mode: each call opens the next chunk inside pending, with its plaintext at
        // plain_at. The plaintext must be copied before erase shifts pending. The loop stops when
        // nothing is consumed, meaning a partial chunk is waiting for more bytes.
        while (out_size == 0) {
            auto r = dec.open_in_place(pending.data(), pending.size());
            const auto *plain_at = pending.data() + r.plain_at;
            result.insert(result.end(), plain_at, plain_at + r.produced);
            pending.erase(pending.begin(), pending.begin() + r.consumed);
            if (r.consumed == 0 || dec.error())
                break;
        }
        // Output mode: the loop stops when nothing is produced. This happens when the next chunk
        // is incomplete, or when it is larger than out and so never comes out partly.
        while (out_size > 0) {
            auto r = dec.decode(pending.data(), pending.size(), out.data(), out.size());
            pending.erase(pending.begin(), pending.begin() + r.consumed);
            result.insert(result.end(), out.begin(), out.begin() + r.produced);
            if (r.produced == 0 || dec.error())
                break;
        }
        // Decoding stops at the first error, so tests see only what came out before it.
        if (dec.error())
            break;
    }
    return {result, dec.error(), dec.at_boundary() && pending.empty()};
}

TEST(ShadowsocksCodec, RoundTripsAcrossChunkAndReadBoundaries) {
    struct Case {
        std::size_t size, write, feed, out;
    } cases[] = {
        {0, 1, 1, 0x3FFF},                     // salt only
        {1, 1, 1, 0x3FFF},                     // byte-by-byte feeding
        {0x3FFF, 0x3FFF, 4096, 0x3FFF},        // exactly one full chunk
        {0x4000, 0x4000, 0x10000, 0x3FFF},     // one byte over: two chunks
        {200000, 65536, 7001, 0x3FFF},         // many chunks, odd feeds
        {200000, 1000, 0x40000, 1 << 20},      // whole wire at once, large output
        {5000, 5000, 100, 3000},               // output smaller than a chunk: waits, no loss
        {200000, 65536, 7001, 0},              // opened in place, odd feeds
        {70000, 100, 0x40000, 0},              // in place, many small chunks at once
    };
    for (const char *name : kMethods) {
        const auto &m = *AeadMethod::find(name);
        auto key = password_to_key("pw", m.key_size);
        for (const auto &c : cases) {
            // Seeding with the size gives each case its own data.
            auto plain = random_bytes(c.size, static_cast<unsigned>(c.size));
            auto r = round_trip(m, key, plain, c.write, c.feed, c.out);
            // For example, size 5000 with write 5000 and out 3000: the single chunk holds 5000
            // bytes, more than the output's 3000. Decoding stalls with nothing produced, and the
            // other checks are skipped.
            if (c.out > 0 && std::min<std::size_t>(c.write, 0x3FFF) > c.out && c.size > c.out) {
                // A chunk bigger than the output never comes out partially.
                EXPECT_TRUE(r.plain.empty()) << name;
                continue;
            }
            EXPECT_EQ(r.plain, plain) << name << " size " << c.size;
            EXPECT_FALSE(r.error) << name << " size " << c.size;
            EXPECT_TRUE(r.at_boundary) << name << " size " << c.size;
        }
    }
}

TEST(ShadowsocksCodec, RefusesForgedOrCorruptStreams) {
    const auto &m = *AeadMethod::find("chacha20-ietf-poly1305");
    auto key = password_to_key("pw", m.key_size);
    // 40000 bytes written at once are expected to give chunks of 0x3FFF, 0x3FFF and 7234 bytes.
    // The first two are the same size, which the swap case needs.
    auto plain = random_bytes(40000, 1);
    // Wire layout after the salt: 2 sealed length bytes and their 16-byte tag, then the payload
    // and its 16-byte tag. The offsets below hit each part: salt, length, last byte of the length
    // tag, and payload.
    const std::size_t salt = m.salt_size;
    struct Case {
        const char *name;
        std::function<void(Bytes &)> tamper;
        Bytes key;
    } cases[] = {
        {"wrong password", nullptr, password_to_key("not-pw", m.key_size)},
        {"flipped salt", [&](Bytes &w) { w[0] ^= 1; }, key},
        {"flipped length", [&](Bytes &w) { w[salt] ^= 1; }, key},
        {"flipped length tag", [&](Bytes &w) { w[salt + 17] ^= 0x80; }, key},
        {"flipped payload", [&](Bytes &w) { w[salt + 18 + 100] ^= 1; }, key},
        {"flipped later chunk", [&](Bytes &w) { w[w.size() - 1] ^= 1; }, key},
        {"chunks swapped",
         [&](Bytes &w) {
             // Two whole chunks of the same size exchanged: each fails on its nonce.
             std::size_t chunk = 2 + 16 + 0x3FFF + 16;
             // Exchanges the first two chunks, which have equal sizes, so the framing stays valid
             // and only authentication can catch the swap.
             std::swap_ranges(w.begin() + salt, w.begin() + salt + chunk,
                              w.begin() + salt + chunk);
         },
         key},
    };
    for (const auto &c : cases) {
        // Every forgery is checked in both the output-buffer mode and the in-place mode.
        for (std::size_t out : {std::size_t(0x3FFF), std::size_t(0)}) {
            auto r = round_trip(m, key, plain, plain.size(), 999, out, c.tamper, c.key);
            EXPECT_EQ(r.error, ShadowsocksError::authentication_failed) << c.name << out;
            // Decoding must stop at the bad chunk. Only chunks before it can come out, so always
            // less than the whole plaintext.
            EXPECT_LT(r.plain.size(), plain.size()) << c.name << out;
        }
    }
}

TEST(ShadowsocksCodec, RefusesAnOversizedLength) {
    // A well-sealed length block announcing 0x4000 bytes, built by hand.
    const auto &m = *AeadMethod::find("aes-128-gcm");
    auto key = password_to_key("pw", m.key_size);
    // The salt is filled with 7s and the per-session subkey is derived from it, as the encoder
    // would derive it.
    Bytes salt(m.salt_size, 7), subkey(m.key_size);
    derive_subkey(key.data(), key.size(), salt.data(), salt.size(), subkey.data(), subkey.size());
    AeadCipher sealer(m, true);
    sealer.set_key(subkey.data());
    Bytes wire = salt;
    const std::uint8_t len[2] = {0x40, 0x00};
    // Room for the 2 length bytes plus their 16-byte tag after the salt.
    wire.resize(salt.size() + 18);
    sealer.seal(len, 2, wire.data() + salt.size());
    ShadowsocksDecoder dec(m, key);
    Bytes out(0x3FFF);
    auto r = dec.decode(wire.data(), wire.size(), out.data(), out.size());
    // The length authenticates, but 0x4000 is one byte over the largest payload a chunk may carry,
    // so it is refused with bad_length and produces nothing.
    EXPECT_EQ(r.produced, 0u);
    EXPECT_EQ(dec.error(), ShadowsocksError::bad_length);
}

TEST(ShadowsocksCodec, PacketsSealAndOpenAndRejectForgeries) {
    for (const char *name : kMethods) {
        const auto &m = *AeadMethod::find(name);
        auto key = password_to_key("pw", m.key_size);
        AeadCipher sealer(m, true), opener(m, false);
        struct Case {
            SocksAddress target;
            std::string data;
        } cases[] = {{{"127.0.0.1", 53}, "query"},
                     {{"example.com", 443}, ""},
                     {{"::1", 8080}, std::string(1400, 'x')}};
        for (const auto &c : cases) {
            Bytes packet(65535);
            // seal_packet returns the packet's size, or 0 when it cannot build one.
            std::size_t n = ShadowsocksPacketConn::seal_packet(
                sealer, key, c.target, asio::buffer(c.data), packet.data(), packet.size());
            ASSERT_GT(n, 0u);
            Bytes forged(packet.begin(), packet.begin() + n);
            // One flipped byte in the middle of the packet must fail authentication.
            forged[n / 2] ^= 1;
            SocksAddress from;
            std::size_t offset = 0;
            EXPECT_FALSE(ShadowsocksPacketConn::open_packet(opener, key, forged.data(), n, from,
                                                            offset))
                << name;
            // A 10-byte prefix is too short to be a packet and must be refused.
            EXPECT_FALSE(ShadowsocksPacketConn::open_packet(opener, key, packet.data(), 10, from,
                                                            offset));
            auto size =
                ShadowsocksPacketConn::open_packet(opener, key, packet.data(), n, from, offset);
            ASSERT_TRUE(size) << name;
            EXPECT_EQ(from.host, c.target.host);
            EXPECT_EQ(from.port, c.target.port);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(packet.data()) + offset, *size),
                      c.data);
        }
        // Too big for one datagram: refused rather than cut.
        std::string huge(70000, 'x');
        Bytes packet(65535);
        // 70000 bytes of data cannot fit the 65535-byte buffer, so sealing returns 0 rather than a
        // truncated packet.
        EXPECT_EQ(ShadowsocksPacketConn::seal_packet(sealer, key, {"127.0.0.1", 1},
                                                     asio::buffer(huge), packet.data(),
                                                     packet.size()),
                  0u);
    }
}

/// Seals `text` as a server's reply would be (the salt with the first piece).
Bytes seal(ShadowsocksEncoder &enc, const std::string &text) {
    // max_output gives an upper bound and resize keeps the bytes actually written. The first call
    // on an encoder also writes the salt.
    Bytes wire(enc.max_output(text.size()));
    wire.resize(enc.encode(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(),
                           wire.data()));
    return wire;
}

/// A connected pair of loopback TCP sockets: the session's side and the test server's.
struct LoopbackPair {
    // io is declared first, so it is built before the sockets that use it and destroyed after
    // them.
    asio::io_context io;
    tcp::socket client{io};
    tcp::socket server{io};
    LoopbackPair() {
        // Port 0 lets the system pick a free port. connect completes against the listen queue
        // before accept runs, and the acceptor closes when the constructor returns.
        tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        client.connect(acceptor.local_endpoint());
        server = acceptor.accept();
    }
};

// The session gives its buffers back while the server is quiet: reads must still find a chunk
// that arrives in two parts, replies after a pause, and a clean end.
TEST(ShadowsocksStream, ReadsAcrossQuietSpellsAndSplitChunks) {
    const auto &m = *AeadMethod::find("aes-128-gcm");
    auto key = password_to_key("pw", m.key_size);
    LoopbackPair pair;
    auto &io = pair.io;
    auto &server = pair.server;

    std::vector<std::string> got;
    std::string request;
    error_code end;
    auto client = [&]() -> awaitable<void> {
        ShadowsocksStream ss(std::make_unique<TcpStream>(std::move(pair.client)), m, key);
        error_code ec;
        // The first write sends the salt and the request chunk. The peer decodes them from a
        // single read, so the whole request is expected to arrive at once.
        co_await ss.write(asio::buffer(std::string("hello")), ec);
        std::vector<char> buffer(0x3FFF);
        while (true) {
            // Waits until bytes are available, then reads. The loop ends on the first error, and
            // eof is expected once the peer shuts down its sending side.
            co_await ss.wait_readable(ec);
            if (ec)
                break;
            std::size_t n = co_await ss.read_some(asio::buffer(buffer), ec);
            if (ec)
                break;
            got.emplace_back(buffer.data(), n);
        }
        end = ec;
    };
    auto peer = [&]() -> awaitable<void> {
        // The peer uses its own decoder and encoder with the same key, acting as the server side
        // of the session.
        ShadowsocksDecoder dec(m, key);
        ShadowsocksEncoder enc(m, key);
        asio::steady_timer pause(io);
        auto wait = [&](std::chrono::milliseconds d) {
            pause.expires_after(d);
            return pause.async_wait(use_awaitable);
        };
        std::array<std::uint8_t, 256> in{};
        std::array<std::uint8_t, 64> plain{};
        std::size_t n = co_await server.async_read_some(asio::buffer(in), use_awaitable);
        auto r = dec.decode(in.data(), n, plain.data(), plain.size());
        request.assign(reinterpret_cast<char *>(plain.data()), r.produced);

        // One whole chunk and half of the next, then the rest of it a while later.
        auto wire = seal(enc, "first reply");
        auto second = seal(enc, "split reply");
        // The first chunk whole, plus half of the second chunk's bytes, so the client holds part
        // of a chunk across the 30 ms pause.
        std::size_t half = wire.size() + second.size() / 2;
        wire.insert(wire.end(), second.begin(), second.end());
        co_await asio::async_write(server, asio::buffer(wire.data(), half), use_awaitable);
        co_await wait(30ms);
        co_await asio::async_write(server, asio::buffer(wire.data() + half, wire.size() - half),
                                   use_awaitable);
        co_await wait(30ms);
        co_await asio::async_write(server, asio::buffer(seal(enc, "after a pause")),
                                   use_awaitable);
        co_await wait(30ms);
        // Closing the send side gives the client eof after the third reply.
        server.shutdown(tcp::socket::shutdown_send);
    };
    asio::co_spawn(io, client(), asio::detached);
    asio::co_spawn(io, peer(), asio::detached);
    // run_for bounds the test to 5 s if either coroutine hangs.
    io.run_for(5s);

    EXPECT_EQ(request, "hello");
    EXPECT_EQ(got, (std::vector<std::string>{"first reply", "split reply", "after a pause"}));
    EXPECT_EQ(end, asio::error::eof) << end.message();
}

// Callers ask with buffers from a few bytes to several chunks (a bulk relay's grows from one
// chunk to four mid-stream, while part of a chunk is waiting): every size must get the stream
// whole and in order, and a write of many chunks must reach the server whole.
TEST(ShadowsocksStream, ReadsAndWritesOfAnySizeKeepTheStreamWhole) {
    const auto &m = *AeadMethod::find("chacha20-ietf-poly1305");
    auto key = password_to_key("pw", m.key_size);
    LoopbackPair pair;
    auto &io = pair.io;
    auto &server = pair.server;
    const Bytes up = random_bytes(150000, 7), down = random_bytes(300000, 8);

    Bytes got_down, got_up;
    auto client = [&]() -> awaitable<void> {
        ShadowsocksStream ss(std::make_unique<TcpStream>(std::move(pair.client)), m, key);
        error_code ec;
        co_await ss.write(asio::buffer(up), ec);
        // The read sizes cycle: 100 bytes, one chunk, four and five chunks, one byte over a chunk,
        // then 3 bytes. Mid-stream growth therefore meets data already waiting.
        const std::size_t sizes[] = {100, 0x3FFF, 4 * 0x3FFF, 5 * 0x3FFF, 0x4000, 3};
        // Large enough for the biggest size in the cycle.
        std::vector<std::uint8_t> buffer(5 * 0x3FFF);
        // Reads until the stream ends or fails. The final read's n is still appended, since it may
        // return data together with an error.
        for (std::size_t i = 0; !ec; ++i) {
            std::size_t n =
                co_await ss.read_some(asio::buffer(buffer.data(), sizes[i % std::size(sizes)]), ec);
            got_down.insert(got_down.end(), buffer.begin(), buffer.begin() + n);
        }
    };
    auto peer_writes = [&]() -> awaitable<void> {
        ShadowsocksEncoder enc(m, key);
        Bytes wire;
        // Full chunks and small ones (as some servers send), cut into odd pieces on the wire.
        for (std::size_t i = 0, k = 0; i < down.size(); ++k) {
            // Chunks alternate between full 0x3FFF-byte chunks (k even) and 2014-byte chunks (k
            // odd).
            std::size_t n = std::min(down.size() - i, k % 2 ? std::size_t(2014) : 0x3FFF);
            Bytes sealed(enc.max_output(n));
            sealed.resize(enc.encode(down.data() + i, n, sealed.data()));
            wire.insert(wire.end(), sealed.begin(), sealed.end());
            i += n;
        }
        // 7001-byte writes cut chunks at points that do not line up with chunk boundaries.
        for (std::size_t i = 0; i < wire.size(); i += 7001)
            co_await asio::async_write(
                server, asio::buffer(wire.data() + i, std::min<std::size_t>(7001, wire.size() - i)),
                use_awaitable);
        server.shutdown(tcp::socket::shutdown_send);
    };
    auto peer_reads = [&]() -> awaitable<void> { // at once, so neither side waits on the other
        ShadowsocksDecoder dec(m, key);
        Bytes pending, plain(0x3FFF);
        std::array<std::uint8_t, 65536> in{};
        error_code ec;
        // Reads until every uploaded byte is decoded. plain holds one full chunk, so each decode
        // call can produce a whole chunk.
        while (got_up.size() < up.size()) {
            std::size_t n = co_await server.async_read_some(asio::buffer(in), ec_awaitable(ec));
            if (ec)
                break;
            pending.insert(pending.end(), in.begin(), in.begin() + n);
            while (true) {
                auto r = dec.decode(pending.data(), pending.size(), plain.data(), plain.size());
                pending.erase(pending.begin(), pending.begin() + r.consumed);
                got_up.insert(got_up.end(), plain.begin(), plain.begin() + r.produced);
                if (r.produced == 0)
                    break;
            }
        }
        // The upload must decode without errors.
        EXPECT_FALSE(dec.error());
    };
    asio::co_spawn(io, client(), asio::detached);
    asio::co_spawn(io, peer_writes(), asio::detached);
    asio::co_spawn(io, peer_reads(), asio::detached);
    io.run_for(5s);

    EXPECT_TRUE(got_up == up) << got_up.size() << " of " << up.size() << " bytes";
    EXPECT_TRUE(got_down == down) << got_down.size() << " of " << down.size() << " bytes";
}

std::string ss_node(const std::string &name, std::uint16_t port, const std::string &cipher,
                    const std::string &password) {
    // A single YAML list item indented under proxies. The password is quoted so base64 keys are
    // read as one string, and UDP is enabled so the datagram checks can use the node.
    return "  - {name: " + name + ", type: ss, server: 127.0.0.1, port: " + std::to_string(port) +
           ", cipher: " + cipher + ", password: \"" + password + "\", udp: true}\n";
}

/// Collects the core's warnings.
class Warnings {
public:
    explicit Warnings(CoreHarness &core) : core_(core) {
        // The callback keeps every warning line under m_ and wakes any seen waiting on cv_.
        id_ = core.service().log().subscribe(LogLevel::Warning,
                                             [this](LogLevel, const std::string &line) {
                                                 std::lock_guard lock(m_);
                                                 lines_.push_back(line);
                                                 cv_.notify_all();
                                             });
    }
    // Unsubscribing before the object goes away stops later warnings from reaching freed members.
    ~Warnings() { core_.service().log().unsubscribe(id_); }
    /// True once a warning holds `text` (waits up to 5 s).
    bool seen(const std::string &text) {
        std::unique_lock lock(m_);
        // With a predicate, wait_for returns the predicate's value when it wakes or times out, so
        // a missing warning yields false after 5 s.
        return cv_.wait_for(lock, 5s, [&] {
            return std::any_of(lines_.begin(), lines_.end(), [&](const std::string &l) {
                return l.find(text) != std::string::npos;
            });
        });
    }
    /// Every warning so far, a line each (for failure messages).
    std::string all() {
        std::lock_guard lock(m_);
        std::string out;
        for (const auto &line : lines_)
            out += line + "\n";
        return out;
    }

private:
    CoreHarness &core_;
    int id_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

/// random_bytes as a text, for the echo peers.
std::string random_text(std::size_t size, unsigned seed) {
    // The random bytes are copied into a string unchanged, one char per byte.
    const Bytes bytes = random_bytes(size, seed);
    return std::string(bytes.begin(), bytes.end());
}

/// The traffic every node must carry, through `core` routing all of it to that node: SOCKS5
/// by name, HTTP with three requests on one connection, `big` echoed both ways, one datagram.
void expect_carries_traffic(CoreHarness &core, const Origin &origin, const TcpEcho &echo,
                            const UdpEcho &udp_echo, const std::string &big,
                            const std::string &label) {
    // The target is given by name, "localhost", so the name travels to the node instead of an
    // address.
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "localhost", origin.port(), "/s"), "origin:/s")
        << label;
    // Three requests on one connection, so the expected body is the origin's reply three times.
    EXPECT_EQ(fetch_absolute(core.mixed_port(), "127.0.0.1", origin.port(), "/k", 3),
              "origin:/korigin:/korigin:/k")
        << label;
    EXPECT_TRUE(echo_through(core.mixed_port(), echo.port(), big) == big) << label;
    // The UDP echo answers with an "echo:" prefix.
    EXPECT_EQ(udp_round_trip(core.mixed_port(), udp_echo.port(), "dgram"), "echo:dgram") << label;
}

TEST(Shadowsocks, ThroughSsServerForEachCipher) {
    if (!have_program("ss-server"))
        GTEST_SKIP() << "ss-server (shadowsocks-libev) is needed";
    Origin origin;
    TcpEcho echo;
    UdpEcho udp_echo;
    // 17 bytes past 3 MiB, so the data ends part-way through a chunk.
    const std::string big = random_text(3 * 1024 * 1024 + 17, 5);
    for (const char *cipher : kMethods) {
        // A new server and core for each cipher, while the origins and echo servers are shared.
        SsServer server(cipher, "test-password");
        ASSERT_TRUE(wait_for_port(server.port)) << cipher;
        CoreHarness core("mixed-port: $MIXED\nproxies:\n" +
                         ss_node("ss", server.port, cipher, "test-password") +
                         "rules: [\"MATCH,ss\"]\n");
        expect_carries_traffic(core, origin, echo, udp_echo, big, cipher);
    }
}

TEST(Shadowsocks, ThroughV2rayShadowsocksInbound) {
    if (!have_program("v2ray"))
        GTEST_SKIP() << "v2ray is needed";
    Origin origin;
    TcpEcho echo;
    UdpEcho udp_echo;
    std::string big(1024 * 1024, 'v');
    // Only two ciphers are run against v2ray.
    for (const char *cipher : {"aes-128-gcm", "chacha20-ietf-poly1305"}) {
        TempDir dir;
        std::uint16_t port = free_port();
        // One shadowsocks inbound on a free loopback port accepting TCP and UDP, and a freedom
        // outbound that connects straight to each target.
        auto conf = dir.write(
            "v2ray.json",
            std::string(R"({"log":{"loglevel":"none"},"inbounds":[{"listen":"127.0.0.1","port":)") +
                std::to_string(port) + R"(,"protocol":"shadowsocks","settings":{"method":")" +
                cipher + R"(","password":"v2-pass","network":"tcp,udp"}}],)" +
                R"("outbounds":[{"protocol":"freedom","settings":{}}]})");
        ChildProcess v2ray("v2ray", {"-config", conf.string()});
        ASSERT_TRUE(wait_for_port(port, 10s)) << cipher;
        CoreHarness core("mixed-port: $MIXED\nproxies:\n" + ss_node("v2", port, cipher, "v2-pass") +
                         "rules: [\"MATCH,v2\"]\n");
        EXPECT_EQ(fetch_connect(core.mixed_port(), "127.0.0.1", origin.port(), "/v"), "origin:/v")
            << cipher;
        EXPECT_TRUE(echo_through(core.mixed_port(), echo.port(), big) == big) << cipher;
        EXPECT_EQ(udp_round_trip(core.mixed_port(), udp_echo.port(), "v2dgram"), "echo:v2dgram")
            << cipher;
    }
}

TEST(Shadowsocks, WrongPasswordFailsCleanlyAndIsLogged) {
    if (!have_program("ss-server"))
        GTEST_SKIP() << "ss-server (shadowsocks-libev) is needed";
    Origin origin;
    SsServer server("aes-256-gcm", "right");
    ASSERT_TRUE(wait_for_port(server.port));
    // Requests to the origin's port go to the node with the wrong password. Anything else matches
    // the good node on the same server.
    CoreHarness core("mixed-port: $MIXED\nproxies:\n" +
                     ss_node("bad", server.port, "aes-256-gcm", "wrong") +
                     ss_node("good", server.port, "aes-256-gcm", "right") +
                     "rules: [\"DST-PORT," + std::to_string(origin.port()) +
                     ",bad\", \"MATCH,good\"]\n");
    {
        Warnings warnings(core);
        auto started = std::chrono::steady_clock::now();
        // The failed fetch yields an empty reply and must end within 15 s instead of hanging.
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/x"), "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
        EXPECT_TRUE(warnings.seen("Shadowsocks")) << "no warning names the failure";
    }
    // The core keeps serving: the same server with the right password still works.
    Origin other;
    // A second origin listens on a different port, so this request misses the DST-PORT rule and
    // takes MATCH to the good node.
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", other.port(), "/ok"), "origin:/ok");
}

TEST(Shadowsocks, NodesTheCoreCannotSpeakStayListed) {
    // Neither the CFB cipher nor a plugin can be spoken, yet all three nodes must still be listed
    // by the API, with the Shadowsocks type name. Port 1 is never dialed here.
    CoreHarness core("mixed-port: $MIXED\nproxies:\n" +
                     ss_node("cfb", 1, "aes-256-cfb", "p") +
                     "  - {name: obfs, type: ss, server: 127.0.0.1, port: 1, cipher: "
                     "aes-128-gcm, password: p, plugin: obfs}\n" +
                     ss_node("ok", 1, "aes-128-gcm", "p"));
    auto r = core.api("GET", "/proxies");
    ASSERT_EQ(r.status, 200);
    for (const char *name : {"cfb", "obfs", "ok"})
        EXPECT_NE(r.body.find(std::string("\"") + name + "\""), std::string::npos) << name;
    EXPECT_NE(r.body.find("\"Shadowsocks\""), std::string::npos);
}

const char *const k2022Methods[] = {"2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm",
                                    "2022-blake3-chacha20-poly1305"};

std::string key_2022(const char *method, char fill) {
    // key_size copies of `fill`, base64-encoded: a valid key of the method's size, and a different
    // key for each fill character.
    return base64_encode(std::string(AeadMethod::find(method)->key_size, fill));
}

TEST(Shadowsocks2022, ThroughAnIndependentServerForEachMethod) {
    if (!have_ss2022_server())
        GTEST_SKIP() << "python3-cryptography, python3-nacl and b3sum are needed";
    Origin origin;
    TcpEcho echo;
    UdpEcho udp_echo;
    // Larger than the server's 64 KiB chunks, in both directions.
    const std::string big = random_text(3 * 1024 * 1024 + 17, 22);
    for (const char *method : k2022Methods) {
        const auto key = key_2022(method, 'k');
        Ss2022Server server(method, key);
        ASSERT_TRUE(wait_for_port(server.port, 10s)) << method;
        CoreHarness core("mixed-port: $MIXED\nproxies:\n" +
                         ss_node("s22", server.port, method, key) + "rules: [\"MATCH,s22\"]\n");
        expect_carries_traffic(core, origin, echo, udp_echo, big, method);
    }
}

TEST(Shadowsocks2022, ReplayedAnswersAreDropped) {
    if (!have_ss2022_server())
        GTEST_SKIP() << "python3-cryptography, python3-nacl and b3sum are needed";
    UdpEcho udp_echo;
    for (const char *method : {"2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305"}) {
        const auto key = key_2022(method, 'r');
        // Started with --repeat-answers, the server sends each UDP answer more than once.
        Ss2022Server server(method, key, {"--repeat-answers"});
        ASSERT_TRUE(wait_for_port(server.port, 10s)) << method;
        CoreHarness core("mixed-port: $MIXED\nproxies:\n" +
                         ss_node("s22", server.port, method, key) + "rules: [\"MATCH,s22\"]\n");
        // late starts at -1, so the check below also fails if udp_round_trip never sets it. 0
        // means no repeated answer reached the client.
        int late = -1;
        EXPECT_EQ(udp_round_trip(core.mixed_port(), udp_echo.port(), "once", {}, &late),
                  "echo:once")
            << method;
        EXPECT_EQ(late, 0) << method << ": the server's second copy got through";
    }
}

TEST(Shadowsocks2022, IdentityHeaderNamesTheUser) {
    if (!have_ss2022_server())
        GTEST_SKIP() << "python3-cryptography, python3-nacl and b3sum are needed";
    const char *method = "2022-blake3-aes-128-gcm";
    const auto identity = key_2022(method, 'i');
    const auto user = key_2022(method, 'u');
    Origin origin;
    UdpEcho udp_echo;
    // The server knows the identity key and the user key. The named node sends both, while the
    // unnamed node sends only the user key.
    Ss2022Server server(method, identity, {"--user", user});
    ASSERT_TRUE(wait_for_port(server.port, 10s));
    CoreHarness core("mixed-port: $MIXED\nmode: global\nproxies:\n" +
                     ss_node("named", server.port, method, identity + ":" + user) +
                     ss_node("unnamed", server.port, method, user));
    // Under mode global, PUT on /proxies/GLOBAL selects which node carries all traffic; 204 is the
    // success status.
    ASSERT_EQ(core.api("PUT", "/proxies/GLOBAL", R"({"name":"named"})").status, 204);
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/who"), "origin:/who");
    {
        Warnings warnings(core);
        // UDP through a node with identity headers yields no answer and a warning naming the
        // limitation.
        EXPECT_EQ(udp_round_trip(core.mixed_port(), udp_echo.port(), "x"), "");
        EXPECT_TRUE(warnings.seen("UDP with identity headers"));
    }
    // Without the identity header the server does not know the user.
    ASSERT_EQ(core.api("PUT", "/proxies/GLOBAL", R"({"name":"unnamed"})").status, 204);
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/who"), "");
}

TEST(Shadowsocks2022, WrongKeysSkewedClocksAndPlaceholderKeysFailWithTheirReason) {
    if (!have_ss2022_server())
        GTEST_SKIP() << "python3-cryptography, python3-nacl and b3sum are needed";
    const char *method = "2022-blake3-aes-256-gcm";
    const auto key = key_2022(method, 'k');
    Origin origin;
    Ss2022Server server(method, key);
    // The second server runs with its clock offset by 120 s.
    Ss2022Server skewed(method, key, {"--clock-offset", "120"});
    ASSERT_TRUE(wait_for_port(server.port, 10s));
    ASSERT_TRUE(wait_for_port(skewed.port, 10s));
    // Each bad node pairs with a cause: a key the server does not hold, the skewed server, and the
    // placeholder text that is not a 32-byte key. The last node is correct and proves the core
    // still works afterwards.
    CoreHarness core("mixed-port: $MIXED\nmode: global\nproxies:\n" +
                     ss_node("wrong", server.port, method, key_2022(method, 'w')) +
                     ss_node("skewed", skewed.port, method, key) +
                     ss_node("placeholder", server.port, method,
                             "base64-encoded-32-byte-server-key=") +
                     ss_node("right", server.port, method, key));
    struct Case {
        const char *node;
        const char *reason;
    } cases[] = {
        {"wrong", "closed the connection without answering"},
        {"skewed", "clock differs from ours"},
        {"placeholder", "takes base64 keys of 32 bytes"},
    };
    for (const auto &c : cases) {
        // A fresh collector for each case, so seen matches only warnings logged after this node
        // was selected.
        Warnings warnings(core);
        ASSERT_EQ(core.api("PUT", "/proxies/GLOBAL",
                           std::string(R"({"name":")") + c.node + "\"}")
                      .status,
                  204);
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/x"), "")
            << c.node;
        EXPECT_TRUE(warnings.seen(c.reason)) << c.node << ":\n" << warnings.all();
    }
    ASSERT_EQ(core.api("PUT", "/proxies/GLOBAL", R"({"name":"right"})").status, 204);
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/ok"), "origin:/ok");
}

} // namespace
} // namespace core::test
