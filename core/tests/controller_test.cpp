// The controller and the delay service as clients see them: codes, JSON shapes, secret,
// CORS, streams, reloads that fail and keep the old config.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "api/controller.h"
#include "test_support.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;

// Base document shared by most tests. It has one direct proxy, one vmess proxy the core cannot
// dial, a selector whose first member is the direct proxy, a load-balance group, and two rules.
const char *kBase = R"(mixed-port: $MIXED
mode: rule
proxies:
  - {name: "🇯🇵 东京", type: direct}
  - {name: vm, type: vmess, server: 127.0.0.1, port: 1, uuid: x}
proxy-groups:
  - {name: "🚀 Proxy", type: select, proxies: ["🇯🇵 东京", DIRECT, vm]}
  - {name: lb, type: load-balance, proxies: [DIRECT], strategy: round-robin}
rules:
  - DOMAIN-SUFFIX,example.test,🚀 Proxy
  - MATCH,DIRECT
)";

/// The lines a logger gets at `level` and above while this lives.
class LogLines {
public:
    // The constructor subscribes and keeps the id so the destructor can unsubscribe. The object
    // must not outlive the logger. Because the callback captures this, the object must stay in
    // place while subscribed.
    LogLines(Logger &log, LogLevel level) : log_(log) {
        id_ = log.subscribe(level, [this](LogLevel, const std::string &line) {
            // The logger may call back from the core's threads while the test reads, so appending
            // and copying share one mutex.
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogLines() { log_.unsubscribe(id_); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        // Returns a copy taken under the lock, which the caller can scan while new lines keep
        // arriving.
        return lines_;
    }

private:
    Logger &log_;
    int id_ = 0;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(Controller, BasicResourcesAnswerInClashShapes) {
    CoreHarness core(kBase);
    EXPECT_EQ(core.api("GET", "/").body, R"({"hello":"clash"})");
    EXPECT_TRUE(parse(core.api("GET", "/version").body).find("version"));

    auto configs = parse(core.api("GET", "/configs").body);
    EXPECT_EQ(configs.find("mode")->as_string(), "rule");
    // mixed-port reports the port the harness actually listens on.
    EXPECT_EQ(configs.find("mixed-port")->as_number(), core.mixed_port());
    EXPECT_TRUE(configs.find("allow-lan")->is_bool());

    auto all = parse(core.api("GET", "/proxies").body);
    const auto *proxies = all.find("proxies");
    ASSERT_TRUE(proxies);
    const auto *global = proxies->find("GLOBAL");
    ASSERT_TRUE(global);
    EXPECT_EQ(global->find("type")->as_string(), "Selector");
    // GLOBAL is a Selector whose member list starts with the first declared group.
    EXPECT_EQ(global->find("all")->as_array()[0].as_string(), "🚀 Proxy");
    EXPECT_EQ(proxies->find("vm")->find("type")->as_string(), "Vmess");
    // A load-balance group has no single current member, so its JSON has no "now" key at all.
    EXPECT_FALSE(proxies->find("lb")->find("now")); // load-balance has none

    // A name with spaces and non-ASCII bytes is reached percent-encoded. A selector's now is its
    // first member until someone changes it.
    auto group = core.api("GET", "/proxies/" + percent_encode("🚀 Proxy"));
    EXPECT_EQ(group.status, 200);
    EXPECT_EQ(parse(group.body).find("now")->as_string(), "🇯🇵 东京");
    EXPECT_EQ(core.api("GET", "/proxies/nope").status, 404);

    // Each rule comes back with its type in the controller's own naming, and with payload and
    // target split out, e.g. DomainSuffix, example.test and the group name.
    auto rules = parse(core.api("GET", "/rules").body).find("rules")->as_array();
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].find("type")->as_string(), "DomainSuffix");
    EXPECT_EQ(rules[0].find("payload")->as_string(), "example.test");
    EXPECT_EQ(rules[0].find("proxy")->as_string(), "🚀 Proxy");
}

TEST(Controller, SelectorUpdates) {
    CoreHarness core(kBase);
    std::string g = "/proxies/" + percent_encode("🚀 Proxy");
    // All cases run in order against one harness. Only the first PUT succeeds, and every later one
    // fails and must leave the selector on DIRECT, as the last check shows.
    struct Case {
        std::string path, body;
        int status;
        const char *message;
    } cases[] = {
        {g, R"({"name":"DIRECT"})", 204, ""},
        {g, R"({"name":"missing"})", 400, "Selector update error"},
        {g, "not json", 400, "Body invalid"},
        {"/proxies/lb", R"({"name":"DIRECT"})", 400, "Must be a Selector"},
        {"/proxies/nope", R"({"name":"DIRECT"})", 404, "Resource not found"},
    };
    for (const auto &c : cases) {
        auto r = core.api("PUT", c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
        // An empty message means the body is not checked, as for the 204 answer, which has no
        // body.
        if (c.message[0]) {
            EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
        }
    }
    EXPECT_EQ(parse(core.api("GET", g).body).find("now")->as_string(), "DIRECT");
}

TEST(Controller, PatchChangesModeAndRejectsBadInput) {
    CoreHarness core(kBase);
    // Mode names are accepted in any letter case and reported back in lowercase.
    EXPECT_EQ(core.api("PATCH", "/configs", R"({"mode":"Global"})").status, 204);
    EXPECT_EQ(parse(core.api("GET", "/configs").body).find("mode")->as_string(), "global");
    EXPECT_EQ(core.api("PATCH", "/configs", R"({"mode":"sideways"})").status, 400);
    EXPECT_EQ(core.api("PATCH", "/configs", "{").status, 400);
    EXPECT_EQ(core.api("PATCH", "/configs", R"({"log-level":"debug"})").status, 204);
    std::uint16_t moved = free_port();
    EXPECT_EQ(
        core.api("PATCH", "/configs", "{\"mixed-port\":" + std::to_string(moved) + "}").status,
        204);
    EXPECT_EQ(parse(core.api("GET", "/configs").body).find("mixed-port")->as_number(), moved);
    // After the move the new port must accept connections, and the old one must stop doing so
    // within 100 ms.
    EXPECT_TRUE(wait_for_port(moved));
    EXPECT_FALSE(wait_for_port(core.mixed_port(), std::chrono::milliseconds(100)));
    EXPECT_EQ(parse(core.api("GET", "/configs").body).find("log-level")->as_string(), "debug");
}

TEST(Controller, Secret) {
    // Adding a secret to the base document turns on bearer checks for every request.
    CoreHarness core(std::string(kBase) + "secret: \"s3cr3t\"\n");
    auto r = core.api("GET", "/configs");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"message":"Unauthorized"})");
    // A 401 to a request that carries no Origin gets no CORS header.
    EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u); // no page asked
    EXPECT_EQ(core.api("GET", "/configs", {}, {{"Authorization", "Bearer wrong!"}}).status, 401);
    // A query-string token counts only on WebSocket upgrades. The /traffic pair below shows both
    // outcomes: 401 without the token and 101 with it.
    EXPECT_EQ(core.api("GET", "/configs?token=s3cr3t").status, 401); // token only on WebSockets
    EXPECT_EQ(core.api("GET", "/configs", {}, {{"Authorization", "Bearer s3cr3t"}}).status, 200);

    WsClient denied(core.api_port(), "/traffic");
    EXPECT_EQ(denied.status(), 401);
    WsClient allowed(core.api_port(), "/traffic?token=s3cr3t");
    EXPECT_EQ(allowed.status(), 101);
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Any page the user visits can send requests to 127.0.0.1, and DNS rebinding gives a page's
// own name that address: only this machine's names and the listed origins get answers.
TEST(Controller, AnswersOnlyItsOwnOriginAndLoopbackNames) {
    // This document serves a dashboard directory, lists one extra origin and grants
    // private-network preflights.
    CoreHarness core(std::string(kBase) + "external-ui: dashboard\n"
                                          "external-controller-cors:\n"
                                          "  allow-origins: [\"https://dash.example\"]\n"
                                          "  allow-private-network: true\n");
    std::filesystem::create_directories(core.dir().path() / "dashboard");
    core.dir().write("dashboard/index.html", "<html>dash</html>");
    std::string port = std::to_string(core.api_port());
    std::string own = "http://127.0.0.1:" + port;
    std::string evil = "https://evil.example";
    std::string mode = R"({"mode":"global"})";
    struct Case {
        const char *what;
        std::string method, target, body;
        Headers headers;
        int status;
        std::string allow_origin; ///< the CORS answer, "" for none
    } cases[] = {
        {"the app: no Origin", "GET", "/configs", "", {{"Host", "127.0.0.1:" + port}}, 200, ""},
        {"HTTP/1.0 tool: no Host", "GET", "/configs", "", {{"Host", ""}}, 200, ""},
        {"localhost", "GET", "/configs", "", {{"Host", "localhost:" + port}}, 200, ""},
        {"localhost, no port", "GET", "/configs", "", {{"Host", "LOCALHOST"}}, 200, ""},
        {"IPv6 loopback", "GET", "/configs", "", {{"Host", "[::1]:" + port}}, 200, ""},
        {"own origin",
         "PATCH",
         "/configs",
         mode,
         {{"Host", "127.0.0.1:" + port}, {"Origin", own}},
         204,
         own},
        {"listed origin",
         "GET",
         "/configs",
         "",
         {{"Origin", "https://dash.example"}},
         200,
         "https://dash.example"},
        {"dashboard",
         "GET",
         "/ui/",
         "",
         {{"Host", "127.0.0.1:" + port}, {"Origin", own}},
         200,
         own},
        {"foreign origin", "GET", "/connections", "", {{"Origin", evil}}, 403, ""},
        {"foreign origin's change",
         "PUT",
         "/configs",
         R"({"payload":"rules: [\"MATCH,REJECT\"]"})",
         {{"Origin", evil}},
         403,
         ""},
        {"foreign preflight",
         "OPTIONS",
         "/configs",
         "",
         {{"Origin", evil}, {"Access-Control-Request-Method", "PUT"}},
         403,
         ""},
        {"page on another port",
         "GET",
         "/configs",
         "",
         {{"Host", "127.0.0.1:" + port}, {"Origin", "http://127.0.0.1:1"}},
         403,
         ""},
        {"opaque origin", "GET", "/configs", "", {{"Origin", "null"}}, 403, ""},
        {"rebound name", "GET", "/connections", "", {{"Host", "evil.example:" + port}}, 403, ""},
        {"rebound name, its own origin",
         "GET",
         "/connections",
         "",
         {{"Host", "evil.example:" + port}, {"Origin", "http://evil.example:" + port}},
         403,
         ""},
        {"lookalike name", "GET", "/configs", "", {{"Host", "localhost.evil.example"}}, 403, ""},
        {"rebound name, dashboard", "GET", "/ui/", "", {{"Host", "evil.example"}}, 403, ""},
        {"malformed Host", "GET", "/configs", "", {{"Host", "127.0.0.1:x"}}, 403, ""},
    };
    for (const auto &c : cases) {
        auto r = core.api(c.method, c.target, c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // The map's operator[] gives an empty string for an absent header, so "" checks that no
        // CORS answer was sent.
        EXPECT_EQ(r.headers["access-control-allow-origin"], c.allow_origin) << c.what;
        if (c.status == 403) {
            // A refusal is still a JSON body with a message.
            EXPECT_TRUE(parse(r.body).find("message")) << c.what;
        }
    }
    // The refused change changed nothing; the allowed one did.
    EXPECT_EQ(parse(core.api("GET", "/configs").body).find("mode")->as_string(), "global");
    // These are still the two base rules, because the foreign PUT that would have replaced them
    // was refused.
    EXPECT_EQ(parse(core.api("GET", "/rules").body).find("rules")->as_array().size(), 2u);

    // WebSocket upgrades pass through the same Host and Origin checks. An upgrade with neither
    // header is treated like the app itself.
    struct Upgrade {
        Headers headers;
        int status;
    } upgrades[] = {
        {{{"Origin", evil}}, 403},
        {{{"Host", "evil.example"}}, 403},
        {{{"Host", "127.0.0.1:" + port}, {"Origin", own}}, 101},
        {{{"Origin", "https://dash.example"}}, 101},
        {{}, 101},
    };
    for (const auto &u : upgrades) {
        WsClient ws(core.api_port(), "/traffic", u.headers);
        EXPECT_EQ(ws.status(), u.status) << ::testing::PrintToString(u.headers);
    }

    // A preflight from a listed origin asking for PATCH and private-network access is granted in
    // full: 204, the origin echoed, PATCH in the methods and Authorization in the headers. The
    // private-network grant is included because the document enables it.
    auto pre = core.api("OPTIONS", "/configs", {},
                        {{"Origin", "https://dash.example"},
                         {"Access-Control-Request-Method", "PATCH"},
                         {"Access-Control-Request-Private-Network", "true"}});
    EXPECT_EQ(pre.status, 204);
    EXPECT_EQ(pre.headers["access-control-allow-origin"], "https://dash.example");
    EXPECT_NE(pre.headers["access-control-allow-methods"].find("PATCH"), std::string::npos);
    EXPECT_NE(pre.headers["access-control-allow-headers"].find("Authorization"), std::string::npos);
    EXPECT_EQ(pre.headers["access-control-allow-private-network"], "true");
}

TEST(Controller, CorsFollowsTheDocument) {
    // A preflight from an origin no document lists, also asking for private-network access.
    Headers preflight = {{"Origin", "https://any.example"},
                         {"Access-Control-Request-Method", "GET"},
                         {"Access-Control-Request-Private-Network", "true"}};
    CoreHarness plain(kBase);
    auto r = plain.api("OPTIONS", "/configs", {}, preflight);
    // With no CORS section only the controller's own pages get answers, so this preflight is
    // refused and no grant is sent.
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.headers.count("access-control-allow-private-network"), 0u);

    CoreHarness any(std::string(kBase) + "external-controller-cors: {allow-origins: [\"*\"]}\n");
    r = any.api("OPTIONS", "/configs", {}, preflight);
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.headers["access-control-allow-origin"], "*");
    // The wildcard origin list answers "*" but withholds the private-network grant, because this
    // document does not enable it.
    EXPECT_EQ(r.headers.count("access-control-allow-private-network"), 0u); // not granted
    // Listed origins widen who may call; the Host must still name this machine.
    EXPECT_EQ(any.api("GET", "/configs", {}, {{"Origin", "https://any.example"}}).status, 200);
    EXPECT_EQ(any.api("GET", "/configs", {}, {{"Host", "evil.example"}}).status, 403);
}

// A refusal names what was refused in the log, once.
TEST(Controller, RefusalsAreLogged) {
    CoreHarness core(kBase);
    // Subscribed before the two refused requests, so exactly their two warnings are captured, in
    // order: the foreign Origin, then the rebound Host.
    LogLines log(core.service().log(), LogLevel::Warning);
    core.api("GET", "/configs", {}, {{"Origin", "https://evil.example"}});
    core.api("GET", "/configs", {}, {{"Host", "rebind.example"}});
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("https://evil.example"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("rebind.example"), std::string::npos) << lines[1];
}

// Without a secret, anyone who reaches a non-loopback address could drive the core.
TEST(Controller, NoSecretNoControllerOnOtherAddresses) {
    // Two runs of a service that listens on every address. Without a secret the controller must
    // not start, while the mixed port still serves; with a secret it starts.
    struct Case {
        std::string secret_line;
        bool api_open;
    } cases[] = {{"", false}, {"secret: s3cr3t\n", true}};
    for (const auto &c : cases) {
        TempDir dir;
        std::uint16_t mixed = free_port();
        dir.write("config.yaml", "mixed-port: " + std::to_string(mixed) + "\n" + c.secret_line);
        CoreOptions o;
        o.work_dir = dir.path();
        o.config_file = "config.yaml";
        o.log_file = "clash.log";
        // Port 0 lets the system pick the controller's port. api_port() returns 0 when no
        // controller is listening.
        o.api_listen = "0.0.0.0:0";
        CoreService service(o);
        LogLines log(service.log(), LogLevel::Error);
        service.start(Controller::make);
        EXPECT_TRUE(wait_for_port(mixed)) << c.secret_line; // the document still runs
        EXPECT_EQ(service.api_port() != 0, c.api_open) << c.secret_line;
        if (c.api_open) {
            // Reached by any name then: the secret is what guards it.
            auto r = http_request(service.api_port(), "GET", "/configs", {},
                                  {{"Host", "router.lan"}, {"Authorization", "Bearer s3cr3t"}});
            EXPECT_EQ(r.status, 200);
        } else {
            auto lines = log.lines();
            ASSERT_EQ(lines.size(), 1u);
            // The refusal is logged once, at error level, and mentions the missing secret.
            EXPECT_NE(lines[0].find("no secret"), std::string::npos) << lines[0];
        }
        // Each case stops its own service before the next one starts in a fresh directory with a
        // fresh port.
        service.stop();
    }
}

TEST(Controller, ReloadsStayInsideTheWorkingDirectory) {
    // outside.yaml lies outside both harnesses' working directories. Each harness tries to reach
    // it three ways: by absolute path, through ".." from the working directory, and through a
    // symlink placed inside it.
    TempDir elsewhere;
    auto outside = elsewhere.write("outside.yaml", "proxies: [{name: Outside, type: direct}]\n");
    std::filesystem::create_directories(elsewhere.path() / "sub");
    CoreHarness core(kBase);
    CoreHarness delay(kBase, true);
    for (auto *dir : {&core.dir(), &delay.dir()})
        std::filesystem::create_symlink(outside, dir->path() / "link.yaml");
    for (auto *h : {&core, &delay}) {
        const auto &work = h->dir().path();
        std::string dotdot = (work / ".." / elsewhere.path().filename() / "outside.yaml").string();
        for (const std::string &path : {outside.string(), dotdot, (work / "link.yaml").string()}) {
            // The controller reloads through PUT /configs and the delay service through PUT
            // /reload-config. Both must answer 400 with the same reason for every path.
            auto r = h == &core ? h->api("PUT", "/configs", "{\"path\":\"" + path + "\"}")
                                : h->api("PUT", "/reload-config", "{\"path\":\"" + path + "\"}");
            EXPECT_EQ(r.status, 400) << path;
            EXPECT_NE(r.body.find("outside the working directory"), std::string::npos) << r.body;
        }
    }
    // None of the refused reloads loaded the Outside proxy.
    EXPECT_EQ(core.api("GET", "/proxies/Outside").status, 404);
}

TEST(Controller, DelayEndpoint) {
    Origin origin;
    CoreHarness core(kBase);
    // Accepts connections (the kernel does) but never answers.
    asio::io_context io;
    // The acceptor listens but never accepts, so connections complete in the kernel and no reply
    // ever comes. Its port serves the timeout case.
    tcp::acceptor silent(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::string ok_url = percent_encode("http://127.0.0.1:" + std::to_string(origin.port()) + "/");
    std::string silent_url =
        percent_encode("http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/");
    // Nothing listens on this port, so the connection is refused.
    std::string closed_url =
        percent_encode("http://127.0.0.1:" + std::to_string(free_port()) + "/");
    // Expected answers are 200 with a delay, and 400 when the timeout parameter is missing. Past
    // 300 ms of silence gives 504, a failed connection gives 503, and so does the vmess node the
    // core cannot dial.
    struct Case {
        std::string target;
        int status;
    } cases[] = {
        {"/proxies/DIRECT/delay?url=" + ok_url + "&timeout=2000", 200},
        {"/proxies/DIRECT/delay?url=" + ok_url, 400},
        {"/proxies/DIRECT/delay?url=" + silent_url + "&timeout=300", 504},
        {"/proxies/DIRECT/delay?url=" + closed_url + "&timeout=2000", 503},
        {"/proxies/vm/delay?url=" + ok_url + "&timeout=2000", 503},
    };
    for (const auto &c : cases) {
        auto r = core.api("GET", c.target);
        EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
        if (c.status == 200) {
            EXPECT_GT(parse(r.body).find("delay")->as_number(), 0);
        }
    }
    // The successful test is recorded in DIRECT's history.
    auto history = parse(core.api("GET", "/proxies/DIRECT").body).find("history")->as_array();
    EXPECT_FALSE(history.empty());
}

TEST(Controller, ReloadIsAtomic) {
    CoreHarness core(kBase);
    // broken.yaml names an http proxy with no server or port and must fail to load. good.yaml
    // replaces everything with the single group Fresh.
    auto broken = core.dir().write("broken.yaml", "proxies:\n  - {name: Missing, type: http}\n");
    auto good = core.dir().write("good.yaml", "proxy-groups:\n  - {name: Fresh, type: select, "
                                              "proxies: [DIRECT]}\n");
    auto r = core.api("PUT", "/configs", R"({"path":"relative.yaml"})");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("path is not a absolute path"), std::string::npos);
    r = core.api("PUT", "/configs", "{\"path\":\"" + broken.string() + "\"}");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("Missing"), std::string::npos) << r.body;
    // After the failed reload the old group is still served and the mixed port still answers.
    EXPECT_EQ(core.api("GET", "/proxies/" + percent_encode("🚀 Proxy")).status, 200);
    EXPECT_EQ(fetch_socks5(core.mixed_port(), "localhost", free_port(), "/"), ""); // still serving
    r = core.api("PUT", "/configs", "{\"path\":\"" + good.string() + "\"}");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(core.api("GET", "/proxies/Fresh").status, 200);
    // A successful reload replaces the whole config, so the base group is gone.
    EXPECT_EQ(core.api("GET", "/proxies/" + percent_encode("🚀 Proxy")).status, 404);
    // An empty path together with a payload loads the document from the request body.
    r = core.api("PUT", "/configs", R"({"path":"","payload":"rules: [\"MATCH,REJECT\"]\n"})");
    EXPECT_EQ(r.status, 204);
}

TEST(Controller, ConnectionsAndStreams) {
    Origin origin;
    CoreHarness core(kBase);
    WsClient traffic(core.api_port(), "/traffic");
    ASSERT_EQ(traffic.status(), 101);
    WsClient logs(core.api_port(), "/logs?level=info");
    ASSERT_EQ(logs.status(), 101);
    // A pause before the tunnel opens, so both streams are set up when the connection's traffic
    // and log line appear.
    std::this_thread::sleep_for(100ms);

    // The tunnel stays open after get, so the connection is still listed below and can be closed
    // from the API.
    HeldTunnel tunnel(core.mixed_port(), "127.0.0.1", origin.port());
    ASSERT_TRUE(tunnel.ok());
    ASSERT_EQ(tunnel.get("/t"), "origin:/t");

    auto snap = core.connections();
    auto list = snap.find("connections")->as_array();
    ASSERT_EQ(list.size(), 1u);
    const auto &c = list[0];
    // 36 characters is the hyphenated text form of a UUID: 32 hex digits and four hyphens.
    EXPECT_EQ(c.find("id")->as_string().size(), 36u);
    EXPECT_EQ(c.find("metadata")->find("type")->as_string(), "Socks5");
    EXPECT_EQ(c.find("metadata")->find("destinationPort")->as_string(),
              std::to_string(origin.port()));
    EXPECT_EQ(c.find("rule")->as_string(), "Match");
    EXPECT_GT(c.find("download")->as_number(), 0);
    EXPECT_GT(snap.find("downloadTotal")->as_number(), 0);

    bool saw_traffic = false;
    // Traffic messages arrive one after another, and early ones may show zero. Up to four are read
    // until one reports downloaded bytes.
    for (int i = 0; i < 4 && !saw_traffic; ++i) {
        auto msg = parse(traffic.next());
        ASSERT_TRUE(msg.find("up") && msg.find("down"));
        saw_traffic = msg.find("down")->as_number() > 0;
    }
    EXPECT_TRUE(saw_traffic);
    // The first info line on the log stream is about this connection and includes the origin's
    // port.
    auto line = parse(logs.next());
    EXPECT_EQ(line.find("type")->as_string(), "info");
    EXPECT_NE(line.find("payload")->as_string().find(std::to_string(origin.port())),
              std::string::npos);

    WsClient conns(core.api_port(), "/connections");
    ASSERT_EQ(conns.status(), 101);
    EXPECT_TRUE(parse(conns.next()).find("uploadTotal"));

    auto id = c.find("id")->as_string();
    // Deleting an unknown id still answers 204.
    EXPECT_EQ(core.api("DELETE", "/connections/unknown-id").status, 204);
    EXPECT_EQ(core.api("DELETE", "/connections/" + id).status, 204);
    // Deleting by id closes the live tunnel. DELETE /connections with no id closes every tracked
    // connection, as the second tunnel shows.
    EXPECT_TRUE(tunnel.closed_within(3s));

    HeldTunnel second(core.mixed_port(), "127.0.0.1", origin.port());
    ASSERT_TRUE(second.ok());
    ASSERT_EQ(second.get("/u"), "origin:/u"); // relaying, so it is tracked
    EXPECT_EQ(core.api("DELETE", "/connections").status, 204);
    EXPECT_TRUE(second.closed_within(3s));

    // An invalid level is refused with 400 on a plain HTTP request.
    auto streamed = http_request(core.api_port(), "GET", "/logs?level=nope");
    EXPECT_EQ(streamed.status, 400);
}

TEST(DelayService, Contracts) {
    Origin origin;
    CoreHarness delay(kBase, true);
    auto port = delay.api_port();
    EXPECT_EQ(http_request(port, "GET", "/").status, 200);
    std::string url = percent_encode("http://127.0.0.1:" + std::to_string(origin.port()) + "/");
    auto r = http_request(port, "GET",
                          "/delay?name=" + percent_encode("🇯🇵 东京") + "&timeout=3s&url=" + url);
    ASSERT_EQ(r.status, 200) << r.body;
    auto answer = parse(r.body);
    // Results are keyed by proxy name under data; each entry names its proxy and its delay.
    const auto *entry = answer.find("data")->find("🇯🇵 东京");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->find("proxy")->as_string(), "🇯🇵 东京");
    EXPECT_GT(entry->find("delay")->as_number(), 0);
    EXPECT_EQ(http_request(port, "GET", "/delay?name=nope&timeout=3s&url=" + url).status, 404);

    auto bad = delay.dir().write("bad.yaml", "proxies:\n  - {name: Nowhere, type: socks5}\n");
    auto good = delay.dir().write("good.yaml", "proxies: [{name: Only, type: direct}]\n");
    // Both endpoints get the bad file's path in the query and in the body. Each must answer 400
    // with an error field naming the proxy Nowhere.
    for (const char *ep : {"/check-config", "/reload-config"}) {
        r = http_request(port, "PUT", std::string(ep) + "?path=" + percent_encode(bad.string()),
                         "{\"path\":\"" + bad.string() + "\"}");
        EXPECT_EQ(r.status, 400) << ep;
        EXPECT_NE(parse(r.body).find("error")->as_string().find("Nowhere"), std::string::npos);
    }
    r = http_request(port, "PUT", "/check-config", "{\"path\":\"" + good.string() + "\"}");
    EXPECT_EQ(r.status, 200);
    // check changed nothing; the failed reload kept the old config
    r = http_request(port, "GET", "/delay?name=Only&timeout=3s&url=" + url);
    EXPECT_EQ(r.status, 404);
    // Only this reload makes the proxy Only testable; the earlier check-config left the config
    // unchanged.
    r = http_request(port, "PUT", "/reload-config", "{\"path\":\"" + good.string() + "\"}");
    EXPECT_EQ(r.status, 200);
    r = http_request(port, "GET", "/delay?name=Only&timeout=3s&url=" + url);
    EXPECT_EQ(r.status, 200);
}

TEST(DelayService, AnswersOnlyThisMachinesPages) {
    CoreHarness delay(std::string(kBase) +
                          "external-controller-cors: {allow-origins: [\"https://dash.example\"]}\n",
                      true);
    // The rules match the controller's: this machine's Host names, its own origin and listed
    // origins pass. Foreign ones get 403 with an "error" key, the delay service's error shape.
    std::string port = std::to_string(delay.api_port());
    struct Case {
        Headers headers;
        int status;
    } cases[] = {
        {{}, 200},
        {{{"Host", "localhost:" + port}}, 200},
        {{{"Host", "127.0.0.1:" + port}, {"Origin", "http://127.0.0.1:" + port}}, 200},
        {{{"Origin", "https://dash.example"}}, 200},
        {{{"Origin", "https://evil.example"}}, 403},
        {{{"Host", "evil.example:" + port}}, 403},
    };
    for (const auto &c : cases) {
        auto r = delay.api("GET", "/", {}, c.headers);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.headers);
        if (c.status == 403) {
            EXPECT_TRUE(parse(r.body).find("error")) << r.body;
        }
    }
}

TEST(DelayService, ServesManyRequestsAtOnce) {
    CoreHarness delay(kBase, true);
    // Each test waits on a silent server for its whole timeout: concurrent service means the
    // batch takes about one timeout, not eight.
    asio::io_context io;
    tcp::acceptor silent(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::string url =
        percent_encode("http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/");
    std::vector<std::thread> threads;
    std::atomic<int> timeouts{0};
    // Eight concurrent tests with a 1500 ms timeout each; served one at a time they would take
    // about 8 × 1500 ms = 12 s.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            auto r = http_request(delay.api_port(), "GET",
                                  "/delay?name=DIRECT&timeout=1500ms&url=" + url);
            auto v = json::parse(r.body);
            // A test that times out still answers 200, with status "timeout" in its entry.
            if (r.status == 200 && v &&
                v->find("data")->find("DIRECT")->find("status")->as_string() == "timeout")
                ++timeouts;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(timeouts, 8);
}

// Nodes the core cannot dial are listed with why, named once in the log per load (not per
// dial), and passed over by automatic groups.
TEST(Controller, UndialableNodesSayWhy) {
    // Four nodes: a snell node and a vless-over-grpc node the core cannot dial, and a trojan node
    // and an ss node that set client-fingerprint, which is accepted. Both automatic groups test
    // against a loopback port with nothing on it.
    const std::string nodes = R"(proxies:
  - {name: sn, type: snell, server: 127.0.0.1, port: 1, psk: x}
  - {name: rpc, type: vless, server: 127.0.0.1, port: 1, network: grpc,
     uuid: b831381d-6324-4d53-ad4f-8cda48b30811}
  - {name: fp, type: trojan, server: 127.0.0.1, port: 1, password: p, client-fingerprint: chrome}
  - {name: fp2, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: p,
     client-fingerprint: firefox}
proxy-groups:
  - {name: auto, type: url-test, proxies: [sn, rpc, DIRECT], url: "http://127.0.0.1:1/", interval: 300}
  - {name: fb, type: fallback, proxies: [sn, rpc, DIRECT], url: "http://127.0.0.1:1/", interval: 300}
rules: ["MATCH,DIRECT"]
)";
    CoreHarness core("mixed-port: $MIXED\n" + nodes);

    struct Case {
        const char *name;
        bool unsupported;
        const char *reason_part;
    } cases[] = {{"sn", true, "snell"}, {"rpc", true, "grpc"}, {"fp", false, ""}};
    auto providers = parse(core.api("GET", "/providers/proxies").body);
    // The document's own proxies are listed under the provider named default.
    const auto *inline_proxies = providers.find("providers")->find("default")->find("proxies");
    ASSERT_TRUE(inline_proxies);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto one = parse(core.api("GET", std::string("/proxies/") + c.name).body);
        const json::Value *listed = nullptr;
        for (const auto &p : inline_proxies->as_array())
            if (p.find("name")->as_string() == c.name)
                listed = &p;
        ASSERT_TRUE(listed);
        // The flag and the reason must appear both in the single-proxy answer and in the provider
        // listing, next to the usual keys.
        for (const json::Value *shown : {&one, listed}) {
            EXPECT_TRUE(shown->find("type") && shown->find("history")); // the usual keys stay
            const auto *flag = shown->find("unsupported");
            EXPECT_EQ(flag && flag->as_bool(), c.unsupported);
            const auto *reason = shown->find("unsupported-reason");
            EXPECT_EQ(reason != nullptr, c.unsupported);
            if (reason)
                EXPECT_NE(reason->as_string().find(c.reason_part), std::string::npos)
                    << reason->as_string();
        }
    }
    // The groups' check URL is dead: once DIRECT failed it too, it still serves before them.
    for (int i = 0; i < 60; ++i) {
        auto direct = parse(core.api("GET", "/proxies/DIRECT").body);
        if (!direct.find("history")->as_array().empty())
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(parse(core.api("GET", "/proxies/auto").body).find("now")->as_string(), "DIRECT");
    EXPECT_EQ(parse(core.api("GET", "/proxies/fb").body).find("now")->as_string(), "DIRECT");

    // A reload names each such node once, and counts the fingerprints in one line.
    LogLines log(core.service().log(), LogLevel::Info);
    auto file = core.dir().write("undialable.yaml",
                                 "mixed-port: " + std::to_string(core.mixed_port()) + "\n" + nodes);
    ASSERT_EQ(core.api("PUT", "/configs", "{\"path\":\"" + file.string() + "\"}").status, 204);
    // Dialing sn after the reload must not add another line about it; the count of 1 below covers
    // both the load and this dial.
    EXPECT_EQ(core.api("GET", "/proxies/sn/delay?url=http://127.0.0.1:1/&timeout=500").status, 503);
    auto lines = log.lines();
    auto count = [&](const std::string &part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.find(part) != std::string::npos;
        });
    };
    EXPECT_EQ(count("'sn'"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(count("'rpc'"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(count("'fp'"), 0) << ::testing::PrintToString(lines);
    // fp and fp2 both set client-fingerprint, hence one summary line with the count 2.
    EXPECT_EQ(count("client-fingerprint is accepted on 2 proxies"), 1)
        << ::testing::PrintToString(lines);

    // The delay service tells such a node from one whose test failed.
    CoreHarness delay("mixed-port: $MIXED\n" + nodes, true);
    for (const char *name : {"sn", "fp"}) {
        auto answer = parse(
            delay.api("GET", std::string("/delay?timeout=500ms&url=http://127.0.0.1:1/&name=") + name)
                .body);
        const auto *entry = answer.find("data") ? answer.find("data")->find(name) : nullptr;
        ASSERT_TRUE(entry) << name;
        // sn is reported as unsupported. fp is actually dialed and fails on the closed port, so
        // its status is "error".
        EXPECT_EQ(entry->find("status")->as_string(),
                  std::string(name) == "sn" ? "unsupported" : "error");
    }
}

TEST(Controller, APortChangeThatFailsIsAnsweredLoggedAndUndone) {
    CoreHarness core(kBase);
    LogLines log(core.service().log(), LogLevel::Warning);
    asio::io_context io;
    // The acceptor holds this port, so moving the mixed port onto it must fail.
    tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto port = taken.local_endpoint().port();
    auto r = core.api("PATCH", "/configs", "{\"mixed-port\":" + std::to_string(port) + "}");
    auto lines = log.lines();
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(wait_for_port(core.mixed_port())); // the old port serves again
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
        // rfind at position 0 matches only lines that begin with this text.
        return l.rfind("port change failed: ", 0) == 0;
    })) << ::testing::PrintToString(lines);
}

} // namespace
} // namespace core::test
