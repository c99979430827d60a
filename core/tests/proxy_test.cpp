// End-to-end: clients → the core's mixed port → DIRECT or a Debian peer (microsocks,
// tinyproxy) → a local origin; asserts on what arrives and on the chains the controller shows.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <thread>

#include "echo_peers.h"
#include "test_support.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;

TEST(MixedPort, DirectThroughEveryClientProtocol) {
    Origin origin;
    CoreHarness core("mixed-port: $MIXED\nrules: [\"MATCH,DIRECT\"]\n");
    struct Case {
        const char *name;
        std::function<std::string()> fetch;
    } cases[] = {
        {"absolute URI",
         [&] { return fetch_absolute(core.mixed_port(), "127.0.0.1", origin.port(), "/a"); }},
        {"CONNECT",
         [&] { return fetch_connect(core.mixed_port(), "localhost", origin.port(), "/a"); }},
        {"SOCKS5",
         [&] { return fetch_socks5(core.mixed_port(), "localhost", origin.port(), "/a"); }},
        {"SOCKS4a",
         [&] { return fetch_socks4a(core.mixed_port(), "localhost", origin.port(), "/a"); }},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.fetch(), "origin:/a") << c.name;
}

TEST(MixedPort, AbsoluteUriForwardingKeepsTheConnectionAlive) {
    Origin origin;
    CoreHarness core("mixed-port: $MIXED\n");
    EXPECT_EQ(fetch_absolute(core.mixed_port(), "127.0.0.1", origin.port(), "/k", 3),
              "origin:/korigin:/korigin:/k");
    EXPECT_EQ(origin.connections(), 1);
}

TEST(MixedPort, AuthenticationIsEnforced) {
    Origin origin;
    CoreHarness core("mixed-port: $MIXED\nauthentication: [\"u:p\"]\n");
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "localhost", origin.port(), "/x"), "");
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "localhost", origin.port(), "/x", "u", "wrong"), "");
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "localhost", origin.port(), "/x", "u", "p"),
              "origin:/x");
    EXPECT_EQ(fetch_socks4a(core.mixed_port(), "localhost", origin.port(), "/x"), "");
    auto r = http_request(core.mixed_port(), "GET",
                          "http://127.0.0.1:" + std::to_string(origin.port()) + "/x");
    EXPECT_EQ(r.status, 407);
    r = http_request(core.mixed_port(), "GET",
                     "http://127.0.0.1:" + std::to_string(origin.port()) + "/x", {},
                     {{"Proxy-Authorization", "Basic dTpw"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "origin:/x");
}

// Local programs usually cannot send credentials (a desktop's system proxy has no place for
// them); skip-auth-prefixes lets the ranges it names in without.
TEST(MixedPort, SkipAuthPrefixesLetTheirClientsInWithoutCredentials) {
    Origin origin;
    struct Case {
        const char *prefixes;
        bool let_in;
    } cases[] = {
        {"[127.0.0.1/8, \"::1/128\"]", true},
        {"[127.0.0.1]", true},
        {"[10.0.0.0/8]", false},
        {"[]", false},
    };
    for (const auto &c : cases) {
        CoreHarness core(std::string("mixed-port: $MIXED\nauthentication: [\"u:p\"]\n") +
                         "skip-auth-prefixes: " + c.prefixes + "\n");
        std::string expected = c.let_in ? "origin:/x" : "";
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "localhost", origin.port(), "/x"), expected)
            << c.prefixes;
        EXPECT_EQ(fetch_socks4a(core.mixed_port(), "localhost", origin.port(), "/x"), expected)
            << c.prefixes;
        auto r = http_request(core.mixed_port(), "GET",
                              "http://127.0.0.1:" + std::to_string(origin.port()) + "/x");
        EXPECT_EQ(r.status, c.let_in ? 200 : 407) << c.prefixes;
        // Credentials still work from inside a skipped range.
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "localhost", origin.port(), "/x", "u", "p"),
                  "origin:/x")
            << c.prefixes;
    }
}

TEST(MixedPort, MalformedInputClosesOnlyThatConnection) {
    Origin origin;
    CoreHarness core("mixed-port: $MIXED\n");
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"garbage", "\x16\x03\x01 not http at all\r\n\r\n"},
        {"socks5 no methods", std::string("\x05\x00", 2)},
        {"socks5 bad atyp", std::string("\x05\x01\x00\x05\x01\x00\x09", 7)},
        {"huge header", "GET http://x/ HTTP/1.1\r\nX: " + std::string(100000, 'a') + "\r\n\r\n"},
        {"bad request line", "NONSENSE\r\n\r\n"},
    };
    for (const auto &c : cases) {
        asio::io_context io;
        tcp::socket s(io);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), core.mixed_port()));
        error_code ec;
        asio::write(s, asio::buffer(c.bytes), ec);
        s.shutdown(tcp::socket::shutdown_send, ec);
        char buf[256];
        while (!ec)
            s.read_some(asio::buffer(buf), ec);
        // and the port still serves others
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "localhost", origin.port(), "/ok"), "origin:/ok")
            << c.name;
    }
}

/// microsocks and tinyproxy peers on free ports, with and without authentication.
class Peers : public testing::Test {
protected:
    void SetUp() override {
        if (!have_program("microsocks") || !have_program("tinyproxy"))
            GTEST_SKIP() << "microsocks and tinyproxy are needed";
        ms_port = free_port();
        ms_auth_port = free_port();
        tp_port = free_port();
        ms = std::make_unique<ChildProcess>(
            "microsocks",
            std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(ms_port)});
        ms_auth = std::make_unique<ChildProcess>(
            "microsocks",
            std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(ms_auth_port), "-u",
                                     "mu", "-P", "mp"});
        auto conf = dir.write("tinyproxy.conf",
                              "Port " + std::to_string(tp_port) +
                                  "\nListen 127.0.0.1\nTimeout 600\nLogLevel Critical\n"
                                  "MaxClients 100\nAllow 127.0.0.1\nDisableViaHeader Yes\n"
                                  "BasicAuth tu tp\n");
        tp = std::make_unique<ChildProcess>("tinyproxy",
                                            std::vector<std::string>{"-d", "-c", conf.string()});
        ASSERT_TRUE(wait_for_port(ms_port));
        ASSERT_TRUE(wait_for_port(ms_auth_port));
        ASSERT_TRUE(wait_for_port(tp_port));
    }

    std::string proxies() const {
        return "proxies:\n"
               "  - {name: ms, type: socks5, server: 127.0.0.1, port: " +
               std::to_string(ms_port) +
               "}\n"
               "  - {name: ms-auth, type: socks5, server: 127.0.0.1, port: " +
               std::to_string(ms_auth_port) +
               ", username: mu, password: mp}\n"
               "  - {name: ms-bad, type: socks5, server: 127.0.0.1, port: " +
               std::to_string(ms_auth_port) +
               ", username: mu, password: nope}\n"
               "  - {name: tp, type: http, server: 127.0.0.1, port: " +
               std::to_string(tp_port) +
               ", username: tu, password: tp}\n"
               "  - {name: tp-noauth, type: http, server: 127.0.0.1, port: " +
               std::to_string(tp_port) + "}\n";
    }

    TempDir dir;
    Origin origin;
    std::uint16_t ms_port = 0, ms_auth_port = 0, tp_port = 0;
    std::unique_ptr<ChildProcess> ms, ms_auth, tp;
};

std::vector<std::string> chains_of(const json::Value &snapshot, std::uint16_t port,
                                   const std::string &host) {
    for (const auto &c : snapshot.find("connections")->as_array()) {
        const auto *md = c.find("metadata");
        std::string h = md->find("host")->as_string();
        if (md->find("destinationPort")->as_string() == std::to_string(port) &&
            (h == host || md->find("destinationIP")->as_string() == host)) {
            std::vector<std::string> out;
            for (const auto &n : c.find("chains")->as_array())
                out.push_back(n.as_string());
            return out;
        }
    }
    return {};
}

TEST_F(Peers, SelectSwitchesBetweenUpstreams) {
    CoreHarness core("mixed-port: $MIXED\n" + proxies() +
                     "proxy-groups:\n  - {name: \"🚀 选择\", type: select, proxies: [ms, ms-auth, "
                     "tp, ms-bad, tp-noauth]}\nrules: [\"MATCH,🚀 选择\"]\n");
    std::string group = "/proxies/" + percent_encode("🚀 选择");
    struct Case {
        const char *node;
        bool works;
    } cases[] = {
        {"ms", true}, {"ms-auth", true}, {"tp", true}, {"ms-bad", false}, {"tp-noauth", false}};
    for (const auto &c : cases) {
        core.wait_for_no_connections(); // the previous node's tunnel may still be listed
        auto put = core.api("PUT", group, std::string("{\"name\":\"") + c.node + "\"}");
        ASSERT_EQ(put.status, 204) << c.node;
        if (!c.works) {
            EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/s"), "")
                << c.node;
            continue;
        }
        HeldTunnel t(core.mixed_port(), "127.0.0.1", origin.port());
        ASSERT_TRUE(t.ok()) << c.node;
        EXPECT_EQ(t.get("/s"), "origin:/s") << c.node;
        auto chains = chains_of(core.connections(), origin.port(), "127.0.0.1");
        EXPECT_EQ(chains, (std::vector<std::string>{c.node, "🚀 选择"})) << c.node;
    }
}

TEST_F(Peers, RulesRouteToTheRightUpstream) {
    Origin second, third;
    std::string p2 = std::to_string(second.port()), p3 = std::to_string(third.port());
    CoreHarness core("mixed-port: $MIXED\n" + proxies() +
                     "sub-rules:\n  inner:\n    - DOMAIN,localhost,ms-auth\n"
                     "rules:\n"
                     "  - AND,((DOMAIN,localhost),(DST-PORT," +
                     p2 +
                     ")),tp\n"
                     "  - DST-PORT," +
                     p2 +
                     ",ms\n"
                     "  - SUB-RULE,(DST-PORT," +
                     p3 +
                     "),inner\n"
                     "  - IP-CIDR,127.0.0.0/8,ms-auth,no-resolve\n"
                     "  - MATCH,DIRECT\n");
    struct Case {
        const char *name;
        std::string host;
        std::uint16_t port;
        std::vector<std::string> chains;
    } cases[] = {
        {"logic", "localhost", second.port(), {"tp"}},
        {"port", "127.0.0.1", second.port(), {"ms"}},
        {"sub-rule", "localhost", third.port(), {"ms-auth"}},
        {"ip", "127.0.0.1", origin.port(), {"ms-auth"}},
        {"no match", "localhost", origin.port(), {"DIRECT"}},
    };
    for (const auto &c : cases) {
        core.wait_for_no_connections(); // the previous case's tunnel may still be listed
        HeldTunnel t(core.mixed_port(), c.host, c.port);
        ASSERT_TRUE(t.ok()) << c.name;
        EXPECT_EQ(t.get("/r"), "origin:/r") << c.name;
        EXPECT_EQ(chains_of(core.connections(), c.port, c.host), c.chains) << c.name;
    }
}

TEST_F(Peers, RelayChainsUpstreamsInOrder) {
    CoreHarness core("mixed-port: $MIXED\n" + proxies() +
                     "proxy-groups:\n  - {name: chain, type: relay, proxies: [tp, ms-auth]}\n"
                     "rules: [\"MATCH,chain\"]\n");
    HeldTunnel t(core.mixed_port(), "127.0.0.1", origin.port());
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.get("/relay"), "origin:/relay");
    EXPECT_EQ(chains_of(core.connections(), origin.port(), "127.0.0.1"),
              (std::vector<std::string>{"ms-auth", "tp", "chain"}));
}

// A node whose server is reached through another outbound of the config (`dialer-proxy`):
// here a Shadowsocks node behind a second core's SOCKS port, chosen through a select group.
TEST(DialerProxy, ReachesTheServerThroughTheNamedOutbound) {
    if (!have_program("ss-server"))
        GTEST_SKIP() << "ss-server (shadowsocks-libev) is needed";
    Origin origin;
    SsServer ss("aes-128-gcm", "dialer-pass");
    ASSERT_TRUE(wait_for_port(ss.port));
    CoreHarness hop("mixed-port: $MIXED\n");
    auto port = [](std::uint16_t p) { return std::to_string(p); };
    CoreHarness core("mixed-port: $MIXED\nproxies:\n"
                     "  - {name: Entry, type: socks5, server: 127.0.0.1, port: " +
                     port(hop.mixed_port()) +
                     "}\n"
                     "  - {name: Far, type: ss, server: 127.0.0.1, port: " +
                     port(ss.port) +
                     ", cipher: aes-128-gcm, password: dialer-pass, udp: true, "
                     "dialer-proxy: Hop}\n"
                     "  - {name: Lost, type: socks5, server: 127.0.0.1, port: 1, "
                     "dialer-proxy: Nowhere}\n"
                     "  - {name: LoopA, type: socks5, server: 127.0.0.1, port: 1, "
                     "connect-via: LoopB}\n"
                     "  - {name: LoopB, type: socks5, server: 127.0.0.1, port: 1, "
                     "dialer-proxy: LoopA}\n"
                     "proxy-groups:\n  - {name: Hop, type: select, proxies: [Entry, REJECT]}\n"
                     "  - {name: Pick, type: select, proxies: [Far, Lost, LoopA]}\n"
                     "rules: [\"MATCH,Pick\"]\n");

    {
        HeldTunnel t(core.mixed_port(), "127.0.0.1", origin.port());
        ASSERT_TRUE(t.ok());
        EXPECT_EQ(t.get("/far"), "origin:/far");
        EXPECT_EQ(chains_of(core.connections(), origin.port(), "127.0.0.1"),
                  (std::vector<std::string>{"Far", "Pick"}));
        // The second core carried the connection to the Shadowsocks server.
        EXPECT_EQ(chains_of(hop.connections(), ss.port, "127.0.0.1"),
                  std::vector<std::string>{"DIRECT"});
    }
    // UDP would go straight to the server, past the dialer-proxy: the node offers none.
    auto far = parse(core.api("GET", "/proxies/Far").body);
    EXPECT_FALSE(far.find("udp")->as_bool());

    struct Case {
        const char *pick, *hop, *logged;
    } failures[] = {
        {"Far", "REJECT", "rejected by REJECT"},
        {"Lost", "Entry", "dialer-proxy 'Nowhere' is not a proxy or group of this config"},
        {"LoopA", "Entry", "leads back through the same proxies"},
    };
    for (const auto &c : failures) {
        ASSERT_EQ(
            core.api("PUT", "/proxies/Hop", std::string(R"({"name":")") + c.hop + "\"}").status,
            204);
        ASSERT_EQ(
            core.api("PUT", "/proxies/Pick", std::string(R"({"name":")") + c.pick + "\"}").status,
            204);
        EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/x"), "") << c.pick;
        std::ifstream in(core.dir().path() / "clash.log");
        std::string log((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.pick;
    }
}

TEST_F(Peers, LoadBalanceKeepsADestinationOnOneMember) {
    CoreHarness core("mixed-port: $MIXED\n" + proxies() +
                     "proxy-groups:\n  - {name: lb, type: load-balance, proxies: [ms, tp, "
                     "ms-auth]}\nrules: [\"MATCH,lb\"]\n");
    std::vector<std::string> first;
    for (int i = 0; i < 3; ++i) {
        HeldTunnel t(core.mixed_port(), "127.0.0.1", origin.port());
        ASSERT_TRUE(t.ok());
        ASSERT_EQ(t.get("/lb"), "origin:/lb");
        auto chains = chains_of(core.connections(), origin.port(), "127.0.0.1");
        ASSERT_EQ(chains.size(), 2u);
        if (first.empty())
            first = chains;
        EXPECT_EQ(chains, first) << "consistent hashing moved the destination";
    }
}

TEST_F(Peers, AutomaticGroupsMoveOffAStoppedUpstream) {
    std::uint16_t backup_port = free_port();
    ChildProcess backup("microsocks", {"-i", "127.0.0.1", "-p", std::to_string(backup_port)});
    ASSERT_TRUE(wait_for_port(backup_port));
    std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/ping";
    CoreHarness core(
        "mixed-port: $MIXED\n" + proxies() +
        "  - {name: backup, type: socks5, server: 127.0.0.1, port: " + std::to_string(backup_port) +
        "}\nproxy-groups:\n"
        "  - {name: fb, type: fallback, proxies: [ms, backup], url: \"" +
        url +
        "\", interval: 1, lazy: false}\n"
        "  - {name: ut, type: url-test, proxies: [ms, backup], url: \"" +
        url +
        "\", interval: 1, tolerance: 10000, lazy: false}\n"
        "rules: [\"DST-PORT," +
        std::to_string(origin.port()) + ",fb\"]\n");
    auto now_of = [&](const std::string &g) {
        auto v = json::parse(core.api("GET", "/proxies/" + g).body);
        return v ? v->find("now")->as_string() : std::string();
    };
    auto wait_for = [&](const std::string &g, const std::string &want) {
        for (auto end = std::chrono::steady_clock::now() + 8s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms))
            if (now_of(g) == want)
                return true;
        return false;
    };
    ASSERT_TRUE(wait_for("fb", "ms"));
    // url-test picks by measured delay, so either may be first: stop whichever it uses, while
    // fallback keeps the first member and moves only when that one dies.
    auto measured = [&] {
        auto v = json::parse(core.api("GET", "/proxies/backup").body);
        return v && !v->find("history")->as_array().empty();
    };
    for (auto end = std::chrono::steady_clock::now() + 8s;
         !measured() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(50ms);
    std::string first = now_of("ut");
    ASSERT_TRUE(first == "ms" || first == "backup") << first;
    if (first == "ms") {
        ms->stop();
        EXPECT_TRUE(wait_for("fb", "backup"));
        EXPECT_TRUE(wait_for("ut", "backup"));
    } else {
        backup.stop();
        EXPECT_TRUE(wait_for("ut", "ms"));
        EXPECT_TRUE(wait_for("fb", "ms"));
        ms->stop();
        EXPECT_TRUE(wait_for("fb", "ms")) << "with none alive, fallback uses its first member";
        return;
    }
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "127.0.0.1", origin.port(), "/after"),
              "origin:/after");
}

} // namespace
} // namespace core::test

namespace core::test {
namespace {

TEST(Udp, AssociateRelaysDatagramsDirect) {
    UdpEcho echo;
    CoreHarness core("mixed-port: $MIXED\nhosts:\n  echo.test: 127.0.0.1\n");
    EXPECT_EQ(udp_round_trip(core.mixed_port(), echo.port(), "ping"), "echo:ping");
    EXPECT_EQ(udp_round_trip(core.mixed_port(), echo.port(), "by name", "echo.test"),
              "echo:by name");
}

TEST(Udp, AssociateThroughASocks5Upstream) {
    if (!have_program("danted"))
        GTEST_SKIP() << "danted is needed";
    UdpEcho echo;
    TempDir dir;
    std::uint16_t port = free_port();
    auto conf = dir.write("danted.conf",
                          "logoutput: " + (dir.path() / "danted.log").string() +
                              "\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                              "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
                              "user.privileged: root\nuser.unprivileged: nobody\n"
                              "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n log: error\n}\n"
                              "socks pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n command: bind "
                              "connect udpassociate bindreply udpreply\n log: error\n}\n");
    ChildProcess danted("danted", {"-f", conf.string()});
    ASSERT_TRUE(wait_for_port(port));
    CoreHarness core("mixed-port: $MIXED\nproxies:\n  - {name: dante, type: socks5, server: "
                     "127.0.0.1, port: " +
                     std::to_string(port) + ", udp: true}\nrules: [\"NETWORK,udp,dante\"]\n");
    EXPECT_EQ(udp_round_trip(core.mixed_port(), echo.port(), "via-dante"), "echo:via-dante");
}

} // namespace
} // namespace core::test
