// Proxy and rule providers: file and http sources feeding groups, filters, the working
// directory boundary, RULE-SET routing, and the /providers resources of the controller.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include <yaml-cpp/yaml.h>

#include "config/config_parser.h"
#include "file_origin.h"
#include "provider/http_fetcher.h"
#include "provider/provider_path.h"
#include "rules/plain_payload.h"
#include "test_support.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Collects the string elements of a JSON array. A null pointer or a non-array value gives an empty
// vector, so callers can pass a `find` result straight in without checking it first.
std::vector<std::string> strings(const json::Value *array) {
    std::vector<std::string> out;
    if (array && array->is_array())
        for (const auto &v : array->as_array())
            out.push_back(v.as_string());
    return out;
}

/// The member names of a group as the controller lists them.
std::vector<std::string> members(CoreHarness &core, const std::string &group) {
    // Percent-encodes the group name so that names with spaces, brackets or non-ASCII characters,
    // such as "[p] Hong Kong 01 *", stay one path segment. The member list comes from the group's
    // "all" field and is empty when that field is absent.
    auto v = parse(core.api("GET", "/proxies/" + percent_encode(group)).body);
    return strings(v.find("all"));
}

/// Polls `check` until it holds or `timeout` passes.
template <class F> bool eventually(F check, std::chrono::milliseconds timeout = 5s) {
    // The deadline is fixed once, before polling starts. With the default 5s and a 20ms sleep,
    // `check` runs roughly 250 times.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (check())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last check after the deadline, so a condition that turns true during the final sleep
    // still counts as success.
    return check();
}

std::string read(const fs::path &file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const char *kNodes = R"(proxies:
  - {name: "HK 01", type: direct}
  - {name: "HK 02", type: direct}
  - {name: "JP 01", type: direct}
  - {name: "JP 02", type: direct}
  - {name: "US 01", type: socks5, server: 127.0.0.1, port: 1}
)";

// `confine` returns an optional that holds a value only when the path resolves to somewhere below
// the working directory.
TEST(ProviderPath, StaysInsideTheWorkingDirectory) {
    TempDir dir;
    fs::create_directories(dir.path() / "sub");
    // The link sits inside the directory but points to /tmp. "escape/a.yaml" looks inside as text,
    // so refusing it shows that `confine` resolves links and does not only normalise the text.
    fs::create_symlink("/tmp", dir.path() / "escape");
    struct Case {
        const char *name;
        std::string path;
        bool allowed;
    } cases[] = {
        {"relative file", "providers/a.yaml", true},
        {"dot-slash", "./a.yaml", true},
        {"climbs back inside", "sub/../b.yaml", true},
        {"absolute inside", (dir.path() / "sub/c.yaml").string(), true},
        {"parent", "../a.yaml", false},
        {"climbs out", "sub/../../a.yaml", false},
        {"absolute outside", "/etc/passwd", false},
        {"the directory itself", ".", false},
        {"through a link out", "escape/a.yaml", false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        // Each path is confined against the same temporary base; relative paths such as
        // "sub/../b.yaml" are taken from that base.
        auto got = ProviderPath::confine(dir.path(), c.path);
        EXPECT_EQ(got.has_value(), c.allowed) << c.name;
    }
}

TEST(ProxyProviders, FileAndHttpFeedSelectAndUrlTestGroups) {
    FileOrigin web;
    web.set("/sub", std::string(kNodes));
    Origin origin;
    std::string config = R"(mixed-port: $MIXED
proxy-providers:
  local:
    type: file
    path: ./nodes/local.yaml
    filter: "HK|JP"
    exclude-filter: "JP 02"
  web:
    type: http
    url: )" + web.url("/sub") +
                         R"(
    path: ./providers/web.yaml
    interval: 3600
    header:
      User-Agent: [Clash/v1.18.0, mihomo/1.18.3]
      Authorization: token abc
    health-check: {enable: true, url: "http://127.0.0.1:)" +
                         std::to_string(origin.port()) + R"(/", interval: 600, lazy: false}
proxy-groups:
  - {name: Pick, type: select, proxies: [DIRECT], use: [local, web]}
  - {name: Auto, type: url-test, use: [web], url: "http://127.0.0.1:)" +
                         std::to_string(origin.port()) + R"(/", interval: 600}
  - {name: Missing, type: select, use: [nope], proxies: [DIRECT]}
rules:
  - MATCH,Pick
)";
    // The harness makes the working directory; the file provider is read on the reload
    // after it is written there.
    CoreHarness core(config);
    // The harness creates the working directory, so the file provider's source can only be written
    // after construction.
    fs::create_directories(core.dir().path() / "nodes");
    // The temporary ofstream is flushed and closed at the end of this statement, before the reload
    // reads the file.
    std::ofstream(core.dir().path() / "nodes/local.yaml") << kNodes;
    // `reload_file` reports problems as text, and the test expects none; this reload is what makes
    // the file provider see local.yaml.
    ASSERT_EQ(core.service().reload_file({}, false), "");

    // Listed proxies first, then each provider in `use` order (a name only once); filters
    // apply to their own provider.
    ASSERT_TRUE(eventually([&] { return members(core, "Pick").size() == 6; }))
        << "http provider members never arrived";
    // Trace: local's filter keeps HK 01, HK 02, JP 01 and JP 02, and its exclude-filter drops JP
    // 02. web adds all five nodes, but HK 01, HK 02 and JP 01 are already present, so only JP 02
    // and US 01 are new. DIRECT plus 3 plus 2 gives 6.
    auto pick = members(core, "Pick");
    EXPECT_EQ(pick,
              (std::vector<std::string>{"DIRECT", "HK 01", "HK 02", "JP 01", "JP 02", "US 01"}));
    // Auto uses only web, which has no filter, so it gets all five nodes of kNodes.
    auto autos = members(core, "Auto");
    EXPECT_EQ(autos.size(), 5u);
    // A group whose `use` names an unknown provider still loads, with just its listed proxies.
    EXPECT_EQ(members(core, "Missing"), std::vector<std::string>{"DIRECT"});
    // The provider's header went with the request; one User-Agent, the first given.
    auto request = web.last_request();
    // Matching the whole CRLF-bounded line proves exactly one User-Agent was sent, carrying the
    // first value of the list.
    EXPECT_NE(request.find("\r\nUser-Agent: Clash/v1.18.0\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nAuthorization: token abc\r\n"), std::string::npos) << request;
    // Neither the second list value nor any built-in default agent string may appear anywhere in
    // the request.
    EXPECT_EQ(request.find("mihomo"), std::string::npos) << request;
    EXPECT_EQ(request.find("clash.meta"), std::string::npos) << request;
    // The answer was saved inside the working directory.
    EXPECT_NE(read(core.dir().path() / "providers/web.yaml").find("US 01"), std::string::npos);

    // A provider proxy can be chosen and carries traffic.
    EXPECT_EQ(core.api("PUT", "/proxies/Pick", R"({"name":"HK 02"})").status, 204);
    // Opens a connection through the mixed port to the local origin; with MATCH,Pick and HK 02
    // selected, it should leave through HK 02.
    HeldTunnel tunnel(core.mixed_port(), "127.0.0.1", origin.port());
    ASSERT_TRUE(tunnel.ok());
    // The origin answers with "origin:" followed by the requested path, which proves the bytes
    // made the full round trip.
    EXPECT_EQ(tunnel.get("/x"), "origin:/x");
    auto conns = core.connections().find("connections")->as_array();
    ASSERT_EQ(conns.size(), 1u);
    // The chain lists the outbound proxy first and then the group that chose it.
    EXPECT_EQ(strings(conns[0].find("chains")), (std::vector<std::string>{"HK 02", "Pick"}));

    // url-test never picks the node that cannot be reached once it was tested.
    auto now = parse(core.api("GET", "/proxies/Auto").body).find("now")->as_string();
    // A non-empty "now" shows url-test had already picked a node before the manual health check
    // ran.
    EXPECT_NE(now, "");
    // The controller runs the provider's health check and answers 204; each node's history then
    // holds at least one result.
    EXPECT_EQ(core.api("GET", "/providers/proxies/web/healthcheck").status, 204);
    auto web_json = parse(core.api("GET", "/providers/proxies/web").body);
    for (const auto &p : web_json.find("proxies")->as_array()) {
        auto history = p.find("history")->as_array();
        ASSERT_FALSE(history.empty()) << p.find("name")->as_string();
        bool reachable = p.find("name")->as_string() != "US 01";
        EXPECT_EQ(history.back().find("delay")->as_number() > 0, reachable)
            << p.find("name")->as_string();
    }
    // Once results exist, url-test must not hold the unreachable node.
    EXPECT_NE(parse(core.api("GET", "/proxies/Auto").body).find("now")->as_string(), "US 01");
}

TEST(ProxyProviders, RefreshFailureAndSavedFile) {
    FileOrigin web;
    web.set("/sub", "proxies:\n  - {name: old, type: direct}\n");
    std::string config = "mixed-port: $MIXED\nproxy-providers:\n  web:\n    type: http\n"
                         "    url: " +
                         web.url("/sub") +
                         "\n    path: web.yaml\nproxy-groups:\n"
                         "  - {name: G, type: select, use: [web]}\n";
    CoreHarness core(config);
    // The first fetch runs in the background after start-up, so this polls rather than reading
    // once.
    ASSERT_TRUE(eventually([&] { return members(core, "G") == std::vector<std::string>{"old"}; }));

    // The controller refreshes on PUT; the group follows.
    web.set("/sub", "proxies:\n  - {name: new1, type: direct}\n  - {name: new2, type: direct}\n");
    // A PUT refreshes before it answers: the next line reads the new members without polling.
    EXPECT_EQ(core.api("PUT", "/providers/proxies/web").status, 204);
    EXPECT_EQ(members(core, "G"), (std::vector<std::string>{"new1", "new2"}));

    // A non-zero status is served as an error code. With status 0, the name decides between a 404
    // and serving `body` as a 200 answer, so "missing page"'s body is never used.
    struct Case {
        const char *name;
        int status;
        std::string body;
    } failures[] = {
        {"server error", 503, ""},
        {"not a provider document", 0, "<html>login</html>"},
        {"missing page", 0, "unused"},
    };
    for (const auto &f : failures) {
        if (f.status) {
            web.fail_with(f.status);
        } else if (std::string(f.name) == "missing page") {
            web.fail_with(404);
        } else {
            web.set("/sub", f.body);
        }
        // Each failure must answer 503 with a JSON "message", and the group must keep the last
        // good list.
        auto r = core.api("PUT", "/providers/proxies/web");
        EXPECT_EQ(r.status, 503) << f.name;
        EXPECT_TRUE(parse(r.body).find("message")) << f.name;
        EXPECT_EQ(members(core, "G"), (std::vector<std::string>{"new1", "new2"})) << f.name;
        // Resets error serving so the next case starts from a working server. The HTML body set by
        // the second case stays in place.
        web.fail_with(0);
    }
    // The saved file is the last good answer, not the failed ones.
    EXPECT_NE(read(core.dir().path() / "web.yaml").find("new2"), std::string::npos);

    // A restart while the server is down uses the saved file.
    web.fail_with(500);
    // After the reload, the fetch meets a 500, so the members can only come from web.yaml as last
    // saved.
    ASSERT_EQ(core.service().reload_file({}, false), "");
    EXPECT_EQ(members(core, "G"), (std::vector<std::string>{"new1", "new2"}));
    // Names with no provider behind them give 404, not 503.
    EXPECT_EQ(core.api("GET", "/providers/proxies/nope").status, 404);
}

TEST(ProxyProviders, HttpFetchFollowsRedirects) {
    FileOrigin web;
    web.set("/real", "proxies:\n  - {name: moved, type: direct}\n");
    // Chain: /absolute redirects to /relative, which redirects to /real. This checks both a
    // relative Location, resolved against the request URL, and more than one hop.
    web.redirect("/relative", "/real");
    web.redirect("/absolute", web.url("/relative"));
    // A redirect to itself must end the fetch with a failure instead of following it without end.
    web.redirect("/loop", "/loop");
    struct Case {
        const char *path;
        int status;
    } cases[] = {{"/relative", 204}, {"/absolute", 204}, {"/loop", 503}};
    for (const auto &c : cases) {
        // A fresh core per case keeps members loaded by one case from showing up in the next.
        CoreHarness core("mixed-port: $MIXED\nproxy-providers:\n  web:\n    type: http\n"
                         "    url: " +
                         web.url(c.path) +
                         "\n    path: web.yaml\nproxy-groups:\n"
                         "  - {name: G, type: select, use: [web], proxies: [DIRECT]}\n");
        EXPECT_EQ(core.api("PUT", "/providers/proxies/web").status, c.status) << c.path;
        std::vector<std::string> expected{"DIRECT"};
        // A successful fetch appends the provider's one node after the listed DIRECT.
        if (c.status == 204)
            expected.push_back("moved");
        EXPECT_EQ(members(core, "G"), expected) << c.path;
    }
}

// A body counts only when it ended as announced: the length reached, the last chunk, or a
// clean close when neither is given. Chunk sizes near 2^64 must not wrap the size check.
TEST(ProxyProviders, AnswersCutShortOrOversizedAreFailures) {
    FileOrigin web;
    const std::string doc = "proxies:\n  - {name: whole, type: direct}\n";
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // Frames text as one chunk: hex size, CRLF, data, CRLF. For `doc`, 41 bytes, the size line is
    // "29".
    auto chunk = [](const std::string &text) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", text.size());
        return size + text + "\r\n";
    };
    // The shared prefix of the chunked cases. The headers end with the empty line, so the first
    // chunk follows at once.
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char *what;
        std::string bytes;
        // `reset` makes the server end with a reset instead of a clean close after sending
        // `bytes`.
        bool reset;
        int status;
        const char *message;
    } cases[] = {
        {"close-delimited, clean end", ok + "Connection: close\r\n\r\n" + doc, false, 204, ""},
        {"close-delimited, reset", ok + "Connection: close\r\n\r\n" + doc, true, 503, ""},
        {"length not reached", ok + "Content-Length: 4000\r\n\r\n" + doc, false, 503,
         "ended early"},
        {"length not reached, reset", ok + "Content-Length: 4000\r\n\r\n" + doc, true, 503, ""},
        {"no last chunk", chunked + chunk(doc), false, 503, "ended early"},
        {"chunk cut short", chunked + "400\r\n" + doc, true, 503, ""},
        {"chunk size wrapping the sum", chunked + chunk(doc) + "fffffffffffffffe\r\n0\r\n\r\n",
         false, 503, "larger than 4096"},
        {"chunk size of 2^64-1", chunked + "ffffffffffffffff\r\n0\r\n\r\n", false, 503,
         "larger than 4096"},
        {"chunk size past 64 bits", chunked + "10000000000000001\r\n0\r\n\r\n", false, 503,
         "malformed chunk size"},
    };
    // Cases: Content-Length 4000 stays under the 4096 limit, so only the early end fails it. In
    // "chunk size wrapping the sum", 41 + 0xfffffffffffffffe wraps to 39 in 64 bits, which would
    // pass a naive total check. 17 hex digits do not fit in 64 bits at all.
    for (const auto &c : cases) {
        // Sets the exact bytes before the core is built, so every fetch of /sub in this case gets
        // them.
        web.raw("/sub", c.bytes, c.reset);
        CoreHarness core("mixed-port: $MIXED\nproxy-providers:\n  web:\n    type: http\n"
                         "    url: " +
                         web.url("/sub") +
                         "\n    path: web.yaml\n    size-limit: 4096\nproxy-groups:\n"
                         "  - {name: G, type: select, use: [web], proxies: [DIRECT]}\n");
        auto r = core.api("PUT", "/providers/proxies/web");
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // An empty expected message is found at position 0, so for those cases only the status is
        // checked.
        EXPECT_NE(r.body.find(c.message), std::string::npos) << c.what << ": " << r.body;
        // The file is written only when the whole answer was accepted; every refused answer leaves
        // no web.yaml behind.
        EXPECT_EQ(fs::exists(core.dir().path() / "web.yaml"), c.status == 204) << c.what;
    }
}

// An error page or an emptied list in place of the real one keeps what was loaded.
TEST(Providers, AnUpdateWithNothingUsableKeepsTheSavedFile) {
    FileOrigin web;
    struct Case {
        // `kind` picks both the config section and the controller path ("rules" or "proxies").
        // `options` is extra flow-mapping text, and `good` and `bad` are the two bodies served in
        // turn.
        const char *kind, *name, *options, *good, *bad;
    } cases[] = {
        {"rules", "dom", "behavior: domain, format: text", "a.test\n+.b.test\n",
         "<!DOCTYPE html>\n<html><body>\nSign in\n</body></html>\n"},
        {"rules", "cidr", "behavior: ipcidr", "payload:\n  - 10.0.0.0/8\n", "payload: []\n"},
        {"rules", "cls", "behavior: classical", "payload:\n  - DOMAIN,c.test\n",
         "payload:\n  - <html>\n"},
        {"proxies", "px", "", "proxies:\n  - {name: P, type: direct}\n", "proxies: []\n"},
    };
    std::string config = "mixed-port: $MIXED\nrule-providers:\n";
    std::string proxy_providers = "proxy-providers:\n";
    // Each case adds a flow-mapping entry. For cidr it is `cidr: {type: http, url: <url>/cidr,
    // path: saved/cidr, behavior: ipcidr}`; px has empty options, so no trailing ", " is added.
    for (const auto &c : cases) {
        web.set("/" + std::string(c.name), c.good);
        std::string entry = "  " + std::string(c.name) +
                            ": {type: http, url: " + web.url("/" + std::string(c.name)) +
                            ", path: saved/" + c.name +
                            (c.options[0] ? std::string(", ") + c.options : "") + "}\n";
        (std::string(c.kind) == "rules" ? config : proxy_providers) += entry;
    }
    // Appending proxy-providers after the rule-provider entries keeps each entry under its own
    // section. Every rule set is referenced by a rule and px by group G.
    config += proxy_providers + "proxy-groups:\n  - {name: G, type: select, use: [px]}\n"
                                "rules:\n  - RULE-SET,dom,G\n  - RULE-SET,cidr,G\n"
                                "  - RULE-SET,cls,G\n  - MATCH,DIRECT\n";
    CoreHarness core(config);
    // Rule providers report "ruleCount"; proxy providers are counted by the length of their
    // "proxies" array.
    auto count = [&](const Case &c) {
        auto v = parse(core.api("GET", "/providers/" + std::string(c.kind) + "/" + c.name).body);
        if (std::string(c.kind) == "rules")
            return static_cast<int>(v.find("ruleCount")->as_number());
        return static_cast<int>(v.find("proxies")->as_array().size());
    };
    for (const auto &c : cases) {
        // An explicit refresh makes sure the good body is loaded, whatever the timing of the
        // start-up fetch.
        ASSERT_EQ(core.api("PUT", "/providers/" + std::string(c.kind) + "/" + c.name).status, 204)
            << c.name;
        int loaded = count(c);
        ASSERT_GT(loaded, 0) << c.name;
        web.set("/" + std::string(c.name), c.bad);
        auto r = core.api("PUT", "/providers/" + std::string(c.kind) + "/" + c.name);
        // Bad cases: an HTML page as a domain text list, an empty ipcidr payload, a classical line
        // that is not a rule, and an empty proxy list. Each must be refused as having nothing
        // usable.
        EXPECT_EQ(r.status, 503) << c.name << ": " << r.body;
        EXPECT_NE(r.body.find("no usable entries"), std::string::npos) << c.name << ": " << r.body;
        // The loaded count is unchanged and the saved file still holds the good text byte for
        // byte, so a refused answer is neither applied nor written.
        EXPECT_EQ(count(c), loaded) << c.name;
        EXPECT_EQ(read(core.dir().path() / "saved" / c.name), c.good) << c.name;
    }
}

// Headers often carry a token for the provider's own host; a plain-text hop would expose
// what https protected.
TEST(ProxyProviders, RedirectsKeepHeadersOnTheirHostAndNeverLeaveHttps) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Cases: same host over http keeps everything. Host case and port are ignored (a.test vs
    // A.test:8443). Moving from http to https keeps everything. A different host keeps User-Agent
    // but drops Authorization, and a name that only begins with the original host counts as
    // different. Leaving https throws.
    const Headers sent = {{"User-Agent", "mine"}, {"Authorization", "Bearer t"}};
    struct Case {
        const char *from, *to;
        bool refused;
        Headers kept;
    } cases[] = {
        {"http://a.test/x", "http://a.test/y", false, sent},
        {"https://a.test/x", "https://A.test:8443/y", false, sent},
        {"http://a.test/x", "https://a.test/y", false, sent},
        {"http://a.test/x", "http://b.test/y", false, {{"User-Agent", "mine"}}},
        {"https://a.test/x", "https://a.test.evil/y", false, {{"User-Agent", "mine"}}},
        {"https://a.test/x", "http://a.test/y", true, {}},
        {"https://a.test/x", "ftp://a.test/y", true, {}},
    };
    for (const auto &c : cases) {
        // `follow_redirect` edits the headers in place, so each case starts from a fresh copy of
        // `sent`.
        Headers headers = sent;
        auto from = parse_http_url(c.from);
        ASSERT_TRUE(from);
        if (c.refused) {
            // A refused redirect throws `std::runtime_error`; the header contents are not checked
            // afterwards.
            EXPECT_THROW(HttpFetcher::follow_redirect(*from, c.to, headers), std::runtime_error)
                << c.to;
            continue;
        }
        EXPECT_NO_THROW(HttpFetcher::follow_redirect(*from, c.to, headers)) << c.to;
        EXPECT_EQ(headers, c.kept) << c.from << " -> " << c.to;
    }

    // End to end: the same server by two names.
    FileOrigin web;
    web.set("/real", "proxies:\n  - {name: moved, type: direct}\n");
    std::string port = std::to_string(web.port());
    web.redirect("/same", "http://127.0.0.1:" + port + "/real");
    web.redirect("/other", "http://other.test:" + port + "/real");
    for (const char *path : {"/same", "/other"}) {
        CoreHarness core("mixed-port: $MIXED\nhosts: {other.test: 127.0.0.1}\n"
                         "proxy-providers:\n  web:\n    type: http\n    url: " +
                         web.url(path) +
                         "\n    path: web.yaml\n    header: {X-Token: [secret-token]}\n"
                         "proxy-groups:\n  - {name: G, type: select, use: [web]}\n");
        EXPECT_EQ(core.api("PUT", "/providers/proxies/web").status, 204) << path;
        // `last_request` is the request for /real. The token must be there after the same-name hop
        // and absent after the other-name hop, while both fetches succeed.
        bool sent_token = web.last_request().find("secret-token") != std::string::npos;
        EXPECT_EQ(sent_token, std::string(path) == "/same") << web.last_request();
    }
}

// mihomo's `proxy` (fetch through an outbound of the config, found when the fetch starts)
// and `size-limit`.
TEST(ProxyProviders, FetchThroughANamedOutboundAndWithinTheSizeLimit) {
    FileOrigin web;
    web.set("/sub", kNodes);
    // Builds one http provider block serving kNodes, with a file named after the provider and
    // extra indented option lines.
    auto provider = [&](const std::string &name, const std::string &extra) {
        return "  " + name + ":\n    type: http\n    url: " + web.url("/sub") +
               "\n    path: " + name + ".yaml\n" + extra;
    };
    // Route lists REJECT first and is expected to hold it until changed. Nowhere names no
    // outbound, which must only fail at fetch time. kNodes is larger than 64 bytes but fits in
    // 4096.
    CoreHarness core(
        "mixed-port: $MIXED\nproxy-providers:\n" + provider("via", "    proxy: Route\n") +
        provider("nowhere", "    proxy: Nowhere\n") + provider("small", "    size-limit: 64\n") +
        provider("roomy", "    size-limit: 4096\n") +
        "proxy-groups:\n  - {name: Route, type: select, proxies: [REJECT, DIRECT]}\n"
        "  - {name: G, type: select, use: [via], proxies: [DIRECT]}\n");
    struct Case {
        const char *provider;
        int status;
        const char *message;
    } cases[] = {
        {"via", 503, "rejected by REJECT"}, // Route's choice
        {"nowhere", 503, "no proxy or group named 'Nowhere' to fetch through"},
        {"small", 503, "answer larger than 64 bytes"},
        {"roomy", 204, ""},
    };
    for (const auto &c : cases) {
        auto r = core.api("PUT", "/providers/proxies/" + std::string(c.provider));
        EXPECT_EQ(r.status, c.status) << c.provider;
        if (c.status != 204)
            EXPECT_NE(r.body.find(c.message), std::string::npos) << c.provider << ": " << r.body;
    }
    // An oversized answer is not saved.
    EXPECT_FALSE(fs::exists(core.dir().path() / "small.yaml"));
    // G uses only via, whose fetch failed, so it holds just DIRECT.
    EXPECT_EQ(members(core, "G"), std::vector<std::string>{"DIRECT"});

    // Choosing DIRECT in Route lets the provider through.
    EXPECT_EQ(core.api("PUT", "/proxies/Route", R"({"name":"DIRECT"})").status, 204);
    EXPECT_EQ(core.api("PUT", "/providers/proxies/via").status, 204);
    // With Route on DIRECT, via fetches all five nodes, and with DIRECT listed first G has 6
    // members.
    EXPECT_EQ(members(core, "G").size(), 6u);
}

TEST(ProxyProviders, PathsLeavingTheWorkingDirectoryAreRefused) {
    FileOrigin web;
    web.set("/sub", kNodes);
    TempDir outside;
    // Four providers: an http path climbing out, an http path that is absolute outside, a file
    // provider whose filter "(" does not compile, and a file provider whose file does not exist.
    std::string config = "mixed-port: $MIXED\nproxy-providers:\n"
                         "  up:\n    type: http\n    url: " +
                         web.url("/sub") +
                         "\n    path: ../escaped.yaml\n"
                         "  abs:\n    type: http\n    url: " +
                         web.url("/sub") + "\n    path: " + (outside.path() / "x.yaml").string() +
                         "\n  bad-filter:\n    type: file\n    path: f.yaml\n    filter: \"(\"\n"
                         "  ok:\n    type: file\n    path: ok.yaml\n"
                         "proxy-groups:\n  - {name: G, type: select, use: [up, abs, ok], "
                         "proxies: [DIRECT]}\nrules:\n  - MATCH,G\n";
    CoreHarness core(config);
    auto listing = parse(core.api("GET", "/providers/proxies").body);
    auto providers = listing.find("providers");
    ASSERT_TRUE(providers);
    EXPECT_FALSE(providers->find("up"));
    EXPECT_FALSE(providers->find("abs"));
    EXPECT_FALSE(providers->find("bad-filter"));
    // A missing file is no error for a file provider: it loads with no proxies.
    ASSERT_TRUE(providers->find("ok")); // a missing file: loaded, empty
    EXPECT_EQ(providers->find("ok")->find("vehicleType")->as_string(), "File");
    // The listing also holds a provider named "default" next to the configured ones.
    EXPECT_TRUE(providers->find("default"));
    // Gives any fetch that might have started time to reach the server or the disk before the
    // absence checks.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(core.dir().path().parent_path() / "escaped.yaml"));
    EXPECT_FALSE(fs::exists(outside.path() / "x.yaml"));
    // Refused providers are dropped before fetching, so the server sees no request at all.
    EXPECT_EQ(web.requests(), 0);
    auto log = read(core.dir().path() / "clash.log");
    EXPECT_NE(log.find("'../escaped.yaml' leaves the working directory"), std::string::npos);
    // up and abs are gone and ok is empty, so G keeps only its listed DIRECT.
    EXPECT_EQ(members(core, "G"), std::vector<std::string>{"DIRECT"});
}

// Large YAML rule providers are read line by line when they have the usual shape; whatever
// that reading accepts must be what the YAML reader makes of the same document, and anything
// it is not sure of must be left to the YAML reader.
TEST(PlainPayload, ReadsTheUsualShapeAndLeavesTheRestToTheYamlReader) {
    using List = std::vector<std::string>;
    // `read` holds what the line reader must produce; nullopt means it must decline and leave the
    // text to the YAML reader.
    struct Case {
        const char *name;
        std::string text;
        std::optional<List> read; ///< nullopt: left to the YAML reader
    } cases[] = {
        {"plain and quoted", "payload:\n  - +.a.com\n  - 'b.com'\n  - \"c.com\"\n",
         List{"+.a.com", "b.com", "c.com"}},
        {"comments, blank lines, CRLF",
         "# a list\r\npayload:\r\n\r\n  # first\r\n  - a.com\r\n\r\n  - b.com\r\n",
         List{"a.com", "b.com"}},
        {"items at the key's column", "payload:\n- a.com\n- b.com\n", List{"a.com", "b.com"}},
        {"doubled quote in single quotes", "payload:\n  - 'it''s.com'\n", List{"it's.com"}},
        {"classical lines with commas and slashes",
         "payload:\n  - DOMAIN-SUFFIX,a.com\n  - IP-CIDR,10.0.0.0/8,no-resolve\n",
         List{"DOMAIN-SUFFIX,a.com", "IP-CIDR,10.0.0.0/8,no-resolve"}},
        {"a # inside a name", "payload:\n  - a#b.com\n", List{"a#b.com"}},
        {"empty payload", "payload:\n", List{}},
        {"flow list", "payload: [a.com, b.com]\n", std::nullopt},
        {"trailing comment", "payload:\n  - a.com # ads\n", std::nullopt},
        {"escapes", "payload:\n  - \"a\\u0041.com\"\n", std::nullopt},
        {"null item", "payload:\n  - ~\n  - a.com\n", std::nullopt},
        {"alias-looking item", "payload:\n  - *.a.com\n", std::nullopt},
        {"continued plain scalar", "payload:\n  - a.com\n    - b.com\n", std::nullopt},
        {"another key", "payload:\n  - a.com\nother: 1\n", std::nullopt},
        {"key before the payload", "name: x\npayload:\n  - a.com\n", std::nullopt},
        {"tab indentation", "payload:\n\t- a.com\n", std::nullopt},
        {"document marker", "---\npayload:\n  - a.com\n", std::nullopt},
        {"no payload", "# nothing\n", std::nullopt},
        {"NUL byte (the YAML reader refuses it)", std::string("payload:\n  - a\0b.com\n", 21),
         std::nullopt},
        {"0x04 after a colon (the YAML reader reads a key)", "payload:\n  - a:\x04\n",
         std::nullopt},
        {"CR ending the text (the YAML reader reads an empty text)", "payload:\n \r", std::nullopt},
    };
    // Cases: in YAML a " # ads" after a space starts a comment, while "a#b.com" keeps its '#'. A
    // leading '*' reads as an alias. A more-indented "- b.com" line folds into the previous
    // scalar, and a key after the payload changes the document. Each would make plain line reading
    // disagree with the YAML reader.
    for (const auto &c : cases) {
        List read;
        // Returns whether the text had the recognised shape and, if so, fills `read` with the
        // items.
        bool accepted = read_plain_payload(c.text, read);
        // Declining and accepting are checked first, so a wrong choice stops this case before the
        // lists are compared.
        ASSERT_EQ(accepted, c.read.has_value()) << c.name;
        if (!accepted)
            continue;
        EXPECT_EQ(read, *c.read) << c.name;
        List by_yaml;
        // yaml-cpp reads the same text independently. Accepted output must match its scalars item
        // for item, including unquoting such as 'it''s.com' to it's.com.
        for (const auto &item : YAML::Load(c.text)["payload"])
            by_yaml.push_back(item.Scalar());
        EXPECT_EQ(read, by_yaml) << c.name << ": the YAML reader disagrees";
    }
}

/// Routes through a core whose rules use text, yaml and binary rule providers.
class RuleProviders : public ::testing::Test {
protected:
    void SetUp() override {
        // The http rule set carries one IPv4 and one IPv6 network; SetUp waits for both to be
        // counted.
        web_.set("/cidr.yaml", "payload:\n  - '10.9.0.0/16'\n  - 'fd00:9::/32'\n");
        // Rule order matters: bin comes first but is unreadable, and absent refers to no provider.
        // Both must be passed over on the way to the later rules and to MATCH.
        std::string config = R"(mixed-port: $MIXED
hosts:
  'via-domain.test': 127.0.0.1
  'sub.suffix.test': 127.0.0.1
  'classical.test': 127.0.0.1
proxies:
  - {name: A, type: direct}
  - {name: B, type: direct}
  - {name: C, type: direct}
rule-providers:
  dom: {type: file, behavior: domain, format: text, path: rules/dom.txt}
  cls: {type: file, behavior: classical, path: rules/cls.yaml}
  cidr: {type: http, behavior: ipcidr, url: )" +
                             web_.url("/cidr.yaml") + R"(, path: rules/cidr.yaml}
  bin: {type: file, behavior: domain, format: mrs, path: rules/bin.mrs}
rules:
  - RULE-SET,bin,C
  - RULE-SET,dom,A
  - RULE-SET,cls,B
  - RULE-SET,cidr,C,no-resolve
  - RULE-SET,absent,C
  - MATCH,DIRECT
)";
        // The file providers' sources do not exist yet at construction; they are written into the
        // harness's directory next and read by the reload.
        core_ = std::make_unique<CoreHarness>(config);
        auto dir = core_->dir().path();
        fs::create_directories(dir / "rules");
        // The comment and blank lines are skipped, leaving three entries: an exact name, "+." (the
        // name and everything below it) and "." (only below it).
        std::ofstream(dir / "rules/dom.txt")
            << "# comment\nvia-domain.test\n+.suffix.test\n.below.test\n\n";
        // Of five lines, NOT-A-RULE is not a rule, so the controller later reports 4.
        std::ofstream(dir / "rules/cls.yaml")
            << "payload:\n  - DOMAIN-KEYWORD,classical\n  - DST-PORT,4444\n"
               "  - NOT-A-RULE,x\n  - DOMAIN-SUFFIX,cls-suffix.test\n  - DOMAIN,cls.test\n";
        // Built with an explicit length so the leading NUL byte is kept; the core logs that this
        // format cannot be read and counts no rules.
        std::ofstream(dir / "rules/bin.mrs") << std::string("\x00\x01mrs", 5);
        ASSERT_EQ(core_->service().reload_file({}, false), "");
        // The cidr provider is http and loads in the background; routing tests need both of its
        // networks first.
        ASSERT_TRUE(eventually([&] {
            auto v = parse(core_->api("GET", "/providers/rules").body);
            auto *c = v.find("providers") ? v.find("providers")->find("cidr") : nullptr;
            return c && c->find("ruleCount")->as_number() == 2;
        }));
    }

    /// The rule and chain a request to host:port takes, read from /connections.
    std::pair<std::string, std::string> route(const std::string &host, std::uint16_t port) {
        // Routing is called directly on the runtime, with no connection made. The result gives the
        // outbound's name and the payload of the matching rule, which is the provider name for
        // RULE-SET and empty for MATCH.
        Metadata md = Metadata::inner(host, port);
        auto rt = core_->service().runtime();
        asio::io_context io;
        std::pair<std::string, std::string> out;
        asio::co_spawn(
            io,
            [&]() -> awaitable<void> {
                auto r = co_await rt->route(md);
                out = {r.proxy->name(), r.match.rule_payload};
            },
            asio::detached);
        // Runs the spawned coroutine on this thread; `out` is read only after `run` returns.
        io.run();
        return out;
    }

    // Members are destroyed in reverse order, so core_ goes before web_.
    FileOrigin web_;
    std::unique_ptr<CoreHarness> core_;
};

TEST_F(RuleProviders, RouteByProviderEntries) {
    struct Case {
        const char *name;
        std::string host;
        std::uint16_t port;
        std::string target, payload;
    } cases[] = {
        {"domain exact", "via-domain.test", 80, "A", "dom"},
        {"domain exact is not a suffix", "x.via-domain.test", 80, "DIRECT", ""},
        {"plus covers the name", "suffix.test", 80, "A", "dom"},
        {"plus covers below", "a.b.suffix.test", 80, "A", "dom"},
        {"dot is only below", "below.test", 80, "DIRECT", ""},
        {"dot below", "x.below.test", 80, "A", "dom"},
        {"classical keyword", "my-classical.test", 80, "B", "cls"},
        {"classical port", "10.1.1.1", 4444, "B", "cls"},
        {"classical suffix", "a.cls-suffix.test", 80, "B", "cls"},
        {"classical exact", "cls.test", 80, "B", "cls"},
        {"classical exact is not a suffix", "a.cls.test", 80, "DIRECT", ""},
        {"names in any case, with a final dot", "Via-Domain.TEST.", 80, "A", "dom"},
        {"cidr v4", "10.9.3.4", 80, "C", "cidr"},
        {"cidr v6", "fd00:9::1", 80, "C", "cidr"},
        {"cidr miss", "10.10.0.1", 80, "DIRECT", ""},
        {"no-resolve leaves names alone", "via-cidr.test", 80, "DIRECT", ""},
    };
    for (const auto &c : cases) {
        auto [target, payload] = route(c.host, c.port);
        EXPECT_EQ(target, c.target) << c.name;
        EXPECT_EQ(payload, c.payload) << c.name;
    }
    // Both skipped providers leave a log line: one for the unreadable format and one for the rule
    // naming an unloaded provider.
    auto log = read(core_->dir().path() / "clash.log");
    EXPECT_NE(log.find("format 'mrs' cannot be read"), std::string::npos);
    EXPECT_NE(log.find("'absent', which is not loaded"), std::string::npos);
}

TEST_F(RuleProviders, ConnectionsShowTheRuleSetAndTheControllerListsProviders) {
    Origin origin;
    HeldTunnel tunnel(core_->mixed_port(), "via-domain.test", origin.port());
    ASSERT_TRUE(tunnel.ok());
    EXPECT_EQ(tunnel.get("/r"), "origin:/r");
    auto conns = core_->connections().find("connections")->as_array();
    ASSERT_EQ(conns.size(), 1u);
    // A RULE-SET match is shown as type "RuleSet", with the provider name as its payload.
    EXPECT_EQ(conns[0].find("rule")->as_string(), "RuleSet");
    EXPECT_EQ(conns[0].find("rulePayload")->as_string(), "dom");
    // A rule that names a proxy directly gives a one-element chain.
    EXPECT_EQ(strings(conns[0].find("chains")), std::vector<std::string>{"A"});

    auto listing = parse(core_->api("GET", "/providers/rules").body);
    auto providers = listing.find("providers");
    ASSERT_TRUE(providers);
    struct Expect {
        const char *name, *behavior, *vehicle;
        double count;
    } expected[] = {{"dom", "Domain", "File", 3},
                    {"cls", "Classical", "File", 4},
                    {"cidr", "IPCIDR", "HTTP", 2},
                    {"bin", "Domain", "File", 0}};
    for (const auto &e : expected) {
        const auto *p = providers->find(e.name);
        ASSERT_TRUE(p) << e.name;
        EXPECT_EQ(p->find("type")->as_string(), "Rule");
        EXPECT_EQ(p->find("behavior")->as_string(), e.behavior) << e.name;
        EXPECT_EQ(p->find("vehicleType")->as_string(), e.vehicle) << e.name;
        EXPECT_EQ(p->find("ruleCount")->as_number(), e.count) << e.name;
    }
    auto rules_json = parse(core_->api("GET", "/rules").body);
    auto rules = rules_json.find("rules")->as_array();
    // Index 1 is RULE-SET,dom, since bin comes first; its size equals dom's count of 3.
    EXPECT_EQ(rules[1].find("type")->as_string(), "RuleSet");
    EXPECT_EQ(rules[1].find("size")->as_number(), 3);

    web_.set("/cidr.yaml", "payload:\n  - '10.8.0.0/16'\n");
    EXPECT_EQ(core_->api("PUT", "/providers/rules/cidr").status, 204);
    EXPECT_EQ(route("10.8.0.1", 80).first, "C");
    EXPECT_EQ(route("10.9.3.4", 80).first, "DIRECT");
    web_.fail_with(500);
    // A failed refresh answers 503 and keeps the set loaded by the previous PUT.
    EXPECT_EQ(core_->api("PUT", "/providers/rules/cidr").status, 503);
    EXPECT_EQ(route("10.8.0.1", 80).first, "C");
    EXPECT_EQ(core_->api("PUT", "/providers/rules/nope").status, 404);
}

TEST(Providers, InlinePayloadsFeedGroupsAndRules) {
    Origin origin;
    CoreHarness core(R"(mixed-port: $MIXED
hosts:
  'books.itunes.apple.com': 127.0.0.1
  'x.microsoft.com': 127.0.0.1
  'other.test': 127.0.0.1
proxy-providers:
  here:
    type: inline
    filter: "IN"
    payload:
      - {name: "IN 01", type: direct}
      - {name: "IN 02", type: direct}
      - {name: "OUT 01", type: direct}
  nothing:
    type: inline
proxy-groups:
  - {name: Pick, type: select, use: [here]}
rule-providers:
  words:
    type: inline
    behavior: domain
    format: text
    payload:
      - '.blogger.com'
      - '*.microsoft.com'
      - 'books.itunes.apple.com'
rules:
  - RULE-SET,words,Pick
  - MATCH,DIRECT
)");
    // The "IN" filter keeps IN 01 and IN 02 and drops OUT 01.
    EXPECT_EQ(members(core, "Pick"), (std::vector<std::string>{"IN 01", "IN 02"}));
    auto here = parse(core.api("GET", "/providers/proxies/here").body);
    EXPECT_EQ(here.find("vehicleType")->as_string(), "Inline");
    // Updating re-reads the payload: still there, nothing written to the working directory.
    EXPECT_EQ(core.api("PUT", "/providers/proxies/here").status, 204);
    EXPECT_EQ(members(core, "Pick"), (std::vector<std::string>{"IN 01", "IN 02"}));
    // A provider with no payload is not loaded; the controller answers 404 and the reason is
    // logged.
    EXPECT_EQ(core.api("GET", "/providers/proxies/nothing").status, 404);
    EXPECT_NE(read(core.dir().path() / "clash.log").find("an inline provider needs a payload list"),
              std::string::npos);

    auto rules = parse(core.api("GET", "/providers/rules").body);
    const auto *words = rules.find("providers")->find("words");
    ASSERT_TRUE(words);
    EXPECT_EQ(words->find("vehicleType")->as_string(), "Inline");
    // Three payload entries. "*.microsoft.com" covers x.microsoft.com below, while ".blogger.com"
    // is never routed to here.
    EXPECT_EQ(words->find("ruleCount")->as_number(), 3);
    EXPECT_EQ(core.api("PUT", "/providers/rules/words").status, 204);
    // Every entry in the working directory must be a plain file, such as clash.log. A refresh of
    // an inline provider must create no directory like the "saved" or "rules" ones file-backed
    // providers use.
    for (const auto &entry : fs::directory_iterator(core.dir().path()))
        EXPECT_TRUE(entry.is_regular_file()) << entry.path() << " made for an inline provider";

    EXPECT_EQ(core.api("PUT", "/proxies/Pick", R"({"name":"IN 02"})").status, 204);
    struct Case {
        const char *host;
        std::vector<std::string> chain;
    } cases[] = {{"books.itunes.apple.com", {"IN 02", "Pick"}},
                 {"x.microsoft.com", {"IN 02", "Pick"}},
                 {"other.test", {"DIRECT"}}};
    for (const auto &c : cases) {
        // Waiting for earlier tunnels to close means the listing holds only this case's
        // connection.
        core.wait_for_no_connections();
        HeldTunnel tunnel(core.mixed_port(), c.host, origin.port());
        ASSERT_TRUE(tunnel.ok()) << c.host;
        EXPECT_EQ(tunnel.get("/i"), "origin:/i") << c.host;
        auto conns = core.connections().find("connections")->as_array();
        ASSERT_EQ(conns.size(), 1u) << c.host;
        EXPECT_EQ(strings(conns[0].find("chains")), c.chain) << c.host;
    }
}

// mihomo's `override`: keys set on every proxy, names given a prefix and suffix and rewritten;
// filters still see the names as served.
TEST(Providers, OverrideChangesEveryProxyOfTheProvider) {
    // Trace: "HK 01" passes "^HK", so the filter sees the served name. It is then rewritten to
    // "Hong Kong 01" and wrapped into "[p] Hong Kong 01 *". JP 01 is filtered out, and udp is set
    // on each kept proxy.
    CoreHarness core(R"yaml(mixed-port: $MIXED
proxy-providers:
  served:
    type: inline
    filter: "^HK"
    override:
      udp: true
      additional-prefix: "[p] "
      additional-suffix: " *"
      proxy-name:
        - {pattern: "HK (\\d+)", target: "Hong Kong $1"}
    payload:
      - {name: "HK 01", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: p}
      - {name: "HK 02", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: p}
      - {name: "JP 01", type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: p}
  broken:
    type: inline
    override: {proxy-name: [{pattern: "(", target: x}]}
    payload:
      - {name: a, type: direct}
proxy-groups:
  - {name: Pick, type: select, use: [served]}
)yaml");
    EXPECT_EQ(members(core, "Pick"),
              (std::vector<std::string>{"[p] Hong Kong 01 *", "[p] Hong Kong 02 *"}));
    auto node = parse(core.api("GET", "/proxies/" + percent_encode("[p] Hong Kong 01 *")).body);
    ASSERT_TRUE(node.find("udp"));
    EXPECT_TRUE(node.find("udp")->as_bool());
    // An override pattern that does not compile drops the whole provider, with a logged reason.
    EXPECT_EQ(core.api("GET", "/providers/proxies/broken").status, 404);
    EXPECT_NE(read(core.dir().path() / "clash.log").find("'(' is not a valid regular expression"),
              std::string::npos);
}

// Region groups as subscriptions write them: every proxy and provider included, then
// filtered by name and type; proxies a group lists by name always stay.
TEST(Providers, GroupFiltersChooseFromIncludedProxiesAndProviders) {
    // Traces: HongKong needs a Hong Kong marker (Hong in any case) and no excluded character, so
    // it keeps the first and third proxies and HK 03. "served" keeps JP 01, jp 02 and HK 03 by
    // name and drops jp 02 as socks5. NotDirect drops every direct proxy. FromProviders drops JP
    // 01.
    CoreHarness core(R"yaml(mixed-port: $MIXED
proxies:
  - {name: "🇭🇰 香港 01", type: direct}
  - {name: "🇭🇰 香港-台湾 IPLC", type: direct}
  - {name: "hong kong 2", type: socks5, server: 127.0.0.1, port: 1}
  - {name: "🇯🇵 Tokyo", type: direct}
proxy-providers:
  served:
    type: inline
    filter: "(?i)jp|hk|港"
    exclude-type: socks5
    payload:
      - {name: "JP 01", type: direct}
      - {name: "jp 02", type: socks5, server: 127.0.0.1, port: 1}
      - {name: "HK 03", type: direct}
      - {name: "US 01", type: direct}
proxy-groups:
  - name: HongKong
    type: select
    include-all: true
    filter: "(?=.*(港|HK|香港|(?i)Hong))^((?!(台|日|韩|新|美)).)*$"
  - {name: NotDirect, type: select, include-all-proxies: true, exclude-type: Direct}
  - {name: Listed, type: select, proxies: ["🇯🇵 Tokyo"], use: [served], filter: "^HK"}
  - {name: FromProviders, type: select, include-all-providers: true, exclude-filter: JP}
)yaml");
    struct Case {
        const char *group;
        std::vector<std::string> members;
    } cases[] = {
        {"HongKong", {"🇭🇰 香港 01", "hong kong 2", "HK 03"}},
        {"NotDirect", {"hong kong 2"}},
        {"Listed", {"🇯🇵 Tokyo", "HK 03"}},
        {"FromProviders", {"HK 03"}},
    };
    // Members come out in order: listed proxies, then config proxies, then provider proxies.
    for (const auto &c : cases)
        EXPECT_EQ(members(core, c.group), c.members) << c.group;
    auto served = parse(core.api("GET", "/providers/proxies/served").body);
    std::vector<std::string> names;
    for (const auto &p : served.find("proxies")->as_array())
        names.push_back(p.find("name")->as_string());
    // The provider lists only what passed its own filter and exclude-type, before any group filter
    // applies.
    EXPECT_EQ(names, (std::vector<std::string>{"JP 01", "HK 03"}));
}

TEST(Providers, RealWorldDocumentsLoadWithTheirProviders) {
    // Only .yaml files that mention "providers" anywhere are exercised; the rest are skipped.
    for (const auto &entry : fs::directory_iterator(CORE_TEST_DATA)) {
        if (entry.path().extension() != ".yaml")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path());
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        if (text.find("providers") == std::string::npos)
            continue;
        Config config;
        // Every document in the data set must parse, with or without providers.
        ASSERT_NO_THROW(config = ConfigParser::parse_text(text));
        TempDir dir;
        Logger log(dir.path() / "clash.log");
        // Before the runtime: its health-check timers must go while their io_context lives.
        asio::io_context io;
        std::shared_ptr<Runtime> rt;
        try {
            // Building may fail for reasons unrelated to providers; those documents are skipped,
            // but an error that mentions "provider" fails the test.
            rt = Runtime::build(config, dir.path(), log);
        } catch (const ConfigError &e) {
            // Whether the whole document loads is the config tests' business; here only
            // what the providers do to it matters.
            ASSERT_EQ(std::string(e.what()).find("provider"), std::string::npos) << e.what();
            continue;
        }
        // Their URLs are unreachable here: starting the fetches must not break the runtime.
        rt->start_providers(io);
        io.run_for(200ms);
        rt->stop();
        // After `stop`, a further short run lets cancelled operations finish while `io` is still
        // alive.
        io.run_for(100ms);
        for (const auto &p : rt->proxy_providers()) {
            if (p->source().vehicle_type() == "Inline")
                continue; // nothing on disk
            // `rfind(prefix, 0) == 0` tests whether the string starts with the prefix: each
            // non-inline provider's file must lie under the temporary working directory.
            EXPECT_TRUE(fs::path(p->source().file()).string().rfind(dir.path().string(), 0) == 0)
                << p->name();
        }
        // The runtime must still offer outbounds after its providers failed to fetch.
        EXPECT_FALSE(rt->all().empty());
    }
}

} // namespace
} // namespace core::test
