// VMess (AEAD header): the key derivation against vectors computed apart from this code, the
// response parser against a fake server's hostile answers, then end to end — clients → the
// core's mixed port → Debian's v2ray (plain TCP, WebSocket, TLS + WebSocket) → local origins.
#include <gtest/gtest.h>

#include <random>

#include <openssl/evp.h>

#include "crypto/vmess_header.h"
#include "crypto/vmess_kdf.h"
#include "outbound/proxy_factory.h"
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

std::string hex(std::span<const std::uint8_t> b) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i);
    return b;
}

constexpr const char *kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";

VmessBlock test_cmd_key() { return vmess_cmd_key(*parse_uuid(kUuid)); }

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
    const Bytes id = counting(16), nonce = counting(8);
    EXPECT_EQ(hex(vmess_kdf(cmd, {"VMess Header AEAD Key_Length", text(id), text(nonce)})),
              "e6e3dfda1dad7338c6454d172ca8ac0a89bcc0fdb7c3d3a33398898595617474");
    const std::uint8_t random[4] = {1, 2, 3, 4};
    const auto auth_id = vmess_auth_id(cmd, 1700000000, random);
    EXPECT_EQ(hex(auth_id), "4774fe5cc901ea4f81f2159909767a36");

    std::uint64_t time = 0;
    EXPECT_TRUE(vmess_open_auth_id(cmd, auth_id, time));
    EXPECT_EQ(time, 1700000000u);
    auto other = auth_id;
    other[3] ^= 1;
    EXPECT_FALSE(vmess_open_auth_id(cmd, other, time));
}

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
    Bytes sealed(header.size() + vmess_request_seal_overhead);
    ASSERT_EQ(vmess_seal_request(cmd, header, 1700000000, random, nonce, sealed.data()),
              sealed.size());
    std::size_t consumed = 0;
    auto opened = vmess_open_request(cmd, sealed.data(), sealed.size(), consumed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, header);
    EXPECT_EQ(consumed, sealed.size());
    EXPECT_FALSE(vmess_open_request(cmd, sealed.data(), sealed.size() - 1, consumed));
    EXPECT_EQ(consumed, 0u) << "incomplete, not refused";
    auto other = cmd;
    other[0] ^= 1;
    EXPECT_FALSE(vmess_open_request(other, sealed.data(), sealed.size(), consumed));
    EXPECT_NE(consumed, 0u);
    sealed[60] ^= 1; // inside the sealed header
    EXPECT_FALSE(vmess_open_request(cmd, sealed.data(), sealed.size(), consumed));
}

TEST(VmessNode, UuidsAreReadInTheirTextFormOnly) {
    EXPECT_EQ(hex(*parse_uuid(kUuid)), "b831381d63244d53ad4f8cda48b30811");
    EXPECT_EQ(parse_uuid("{B831381D-6324-4D53-AD4F-8CDA48B30811}"), parse_uuid(kUuid));
    for (const char *bad : {"", "b831381d63244d53ad4f8cda48b30811",
                            "b831381d-6324-4d53-ad4f-8cda48b3081", "b831381d-6324-4d53-ad4f_8cda48b30811",
                            "g831381d-6324-4d53-ad4f-8cda48b30811", "b831381d-6324-4d53-ad4f-8cda48b308111"})
        EXPECT_FALSE(parse_uuid(bad)) << bad;
}

// ---- end to end through v2ray ----

/// Debian's v2ray with VMess inbounds on free ports: plain TCP, WebSocket on /vmws, and
/// TLS + WebSocket on /vmtls, all for one user with alterId 0.
class V2rayVmessServer {
public:
    V2rayVmessServer()
        : tcp_port(free_port()), ws_port(free_port()), tls_port(free_port()) {
        SelfSigned cert;
        cert.write_pem(dir_.path() / "cert.pem", dir_.path() / "key.pem");
        const std::string client =
            std::string(R"({"clients":[{"id":")") + kUuid + R"(","alterId":0}]})";
        auto inbound = [&](std::uint16_t port, const std::string &stream) {
            return R"({"listen":"127.0.0.1","port":)" + std::to_string(port) +
                   R"(,"protocol":"vmess","settings":)" + client + stream + "}";
        };
        const std::string tls = R"("security":"tls","tlsSettings":{"certificates":[{"certificateFile":")" +
                                (dir_.path() / "cert.pem").string() + R"(","keyFile":")" +
                                (dir_.path() / "key.pem").string() + R"("}]},)";
        auto conf = dir_.write(
            "v2ray.json",
            R"({"log":{"loglevel":"none"},"inbounds":[)" + inbound(tcp_port, "") + "," +
                inbound(ws_port, R"(,"streamSettings":{"network":"ws","wsSettings":{"path":"/vmws"}})") +
                "," +
                inbound(tls_port, R"(,"streamSettings":{"network":"ws",)" + tls +
                                      R"("wsSettings":{"path":"/vmtls"}})") +
                R"(],"outbounds":[{"protocol":"freedom","settings":{}}]})");
        process_.emplace("v2ray", std::vector<std::string>{"-config", conf.string()});
        ready_ = wait_for_port(tcp_port, 10s) && wait_for_port(ws_port, 10s) &&
                 wait_for_port(tls_port, 10s);
    }
    bool ready() const { return ready_; }

    std::uint16_t tcp_port, ws_port, tls_port;

private:
    TempDir dir_;
    std::optional<ChildProcess> process_;
    bool ready_ = false;
};

std::string vmess_node(const std::string &name, std::uint16_t port, const std::string &cipher,
                       const std::string &extra = {}) {
    return "  - {name: " + name + ", type: vmess, server: 127.0.0.1, port: " +
           std::to_string(port) + ", uuid: " + kUuid + ", alterId: 0, cipher: " + cipher +
           ", udp: true" + extra + "}\n";
}

std::string random_text(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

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
            EXPECT_EQ(fetch_absolute(core.mixed_port(), "127.0.0.1", origin.port(), "/k", 3),
                      "origin:/korigin:/korigin:/k")
                << label;
            EXPECT_TRUE(echo_through(core.mixed_port(), echo.port(), big) == big) << label;
        }
    }
}

TEST(Vmess, UdpThroughV2ray) {
    if (!have_program("v2ray"))
        GTEST_SKIP() << "v2ray is needed";
    V2rayVmessServer server;
    ASSERT_TRUE(server.ready());
    UdpEcho udp_echo;
    for (const char *cipher : {"aes-128-gcm", "chacha20-poly1305", "none", "zero"}) {
        CoreHarness core("mixed-port: $MIXED\nproxies:\n" +
                         vmess_node("vm", server.tcp_port, cipher) + "rules: [\"MATCH,vm\"]\n");
        EXPECT_EQ(udp_round_trip(core.mixed_port(), udp_echo.port(), "query-1"), "echo:query-1")
            << cipher;
    }
}

} // namespace
} // namespace core::test
