/*
 * Exercises the YAML config parser and the runtime built from it, as a caller sees them. Each test
 * hands ConfigParser a literal document or a fixture file, then does one of three things: reads
 * the parsed fields, builds an outbound with make_proxy, or passes the result to Runtime::build
 * and inspects the proxies, groups and rules it made. Failure cases depend on ConfigError text
 * that names the bad key and its one-based line. Unsupported outbounds, members and group types
 * load with a warning instead of failing the build.
 */
#include <gtest/gtest.h>

#include "config/config_error.h"
#include "config/config_parser.h"
#include "outbound/proxy_factory.h"
#include "outbound/proxy.h"
#include "runtime/runtime.h"
#include "test_support.h"

namespace core {
namespace {

TEST(ConfigParser, ReadsTheListedKeys) {
    // This document mixes every listed top-level key with one the parser does not know, which must
    // be skipped without error. Names may hold emoji and other non-ASCII text, which must come
    // back byte for byte.
    auto c = ConfigParser::parse_text(R"(
port: 7890
socks-port: 7891
mixed-port: 7893
allow-lan: true
bind-address: 192.168.1.2
authentication: ["alice:s3cret:with:colons"]
mode: Global
log-level: warning
ipv6: true
external-controller: 127.0.0.1:9090
secret: abc
hosts: {"example.test": 10.0.0.1, "+.wild.test": 10.0.0.2}
unknown-key: {whatever: [1, 2]}
proxies:
  - {name: "🇭🇰 香港 01", type: socks5, server: 127.0.0.1, port: 1080}
proxy-groups:
  - {name: "🚀 节点选择", type: select, proxies: ["🇭🇰 香港 01", DIRECT]}
rules:
  - MATCH,🚀 节点选择
sub-rules:
  inner: ["DOMAIN,x.test,DIRECT"]
)");
    EXPECT_EQ(c.port, 7890);
    EXPECT_EQ(c.socks_port, 7891);
    EXPECT_EQ(c.mixed_port, 7893);
    EXPECT_TRUE(c.allow_lan);
    EXPECT_EQ(c.bind_address, "192.168.1.2");
    ASSERT_EQ(c.authentication.size(), 1u);
    EXPECT_EQ(c.authentication[0].user, "alice");
    // The entry is split at its first colon only, so the later colons stay in the password.
    EXPECT_EQ(c.authentication[0].password, "s3cret:with:colons");
    EXPECT_EQ(c.mode, Mode::Global);
    EXPECT_EQ(c.log_level, LogLevel::Warning);
    EXPECT_TRUE(c.ipv6);
    EXPECT_EQ(c.secret, "abc");
    EXPECT_EQ(c.hosts.size(), 2u);
    ASSERT_EQ(c.proxies.size(), 1u);
    EXPECT_EQ(c.proxies[0].name, "🇭🇰 香港 01");
    // Group members keep document order, so index 1 is DIRECT, the second one written.
    EXPECT_EQ(c.groups[0].proxies[1], "DIRECT");
    EXPECT_EQ(c.rules[0].text, "MATCH,🚀 节点选择");
    ASSERT_EQ(c.sub_rules.size(), 1u);
    // sub_rules holds name and rule-list pairs; second is the parsed rule list of the one block.
    EXPECT_EQ(c.sub_rules[0].second[0].text, "DOMAIN,x.test,DIRECT");
}

TEST(ConfigParser, ResolvesMergeKeys) {
    // Two merge forms are covered: a single alias and a list of aliases. Keys written in the
    // mapping beat merged ones. Within a list the earlier map wins, so the second proxy gets port
    // 2080 from other rather than 1080 from base. It still takes udp from base, because other
    // lacks it.
    auto c = ConfigParser::parse_text(R"(
base: &base {type: socks5, server: 10.0.0.1, port: 1080, udp: true}
other: &other {server: 10.0.0.2, port: 2080, tls: true}
proxies:
  - {<<: *base, name: explicit-wins, port: 3080}
  - name: earlier-map-wins
    <<: [*other, *base]
groups: &g {type: select, proxies: [DIRECT]}
proxy-groups:
  - {<<: *g, name: G}
)");
    ASSERT_EQ(c.proxies.size(), 2u);
    const auto a = c.proxies[0].fields();
    EXPECT_EQ(a["port"].as<int>(), 3080);
    EXPECT_EQ(a["server"].as<std::string>(), "10.0.0.1");
    EXPECT_EQ(c.proxies[0].type, "socks5");
    // The merge key itself is consumed and must not survive as a field.
    EXPECT_FALSE(a["<<"]);
    const auto b = c.proxies[1].fields();
    EXPECT_EQ(b["server"].as<std::string>(), "10.0.0.2");
    EXPECT_EQ(b["port"].as<int>(), 2080);
    EXPECT_TRUE(b["udp"].as<bool>());
    EXPECT_EQ(c.proxies[1].type, "socks5");
    ASSERT_EQ(c.groups.size(), 1u);
    EXPECT_EQ(c.groups[0].type, "select");
}

// Entries are kept as their own text and read back when the outbound is built: the shapes the
// factory tells apart (empty or absent password, quoted words, shared plugin options) must
// come through that text as they were written in the document.
TEST(ConfigParser, EntriesReadBackAsWritten) {
    // Each case is one proxy entry spliced into a fixed document. builds and dialable say what
    // make_proxy should do with it. error is a substring of the thrown message and is only checked
    // in the catch branch.
    struct Case {
        const char *entry;
        bool builds;      ///< make_proxy returns rather than throwing
        bool dialable;    ///< the outbound is one this core can dial
        const char *error;
    } cases[] = {
        {R"({name: N, type: ss, server: h, port: 8388, cipher: aes-128-gcm, password: ""})", true,
         true, ""},
        {R"({name: N, type: ss, server: h, port: 8388, cipher: aes-128-gcm, password: ~})", false,
         false, "key 'password' is required"},
        {R"({name: N, type: ss, server: h, port: 8388, cipher: aes-128-gcm, password: 'null'})",
         true, true, ""},
        {R"({name: N, type: ss, server: h, port: "8388", cipher: aes-128-gcm, password: p,
             plugin: obfs, plugin-opts: *opts})",
         true, true, ""},
        {R"({name: N, type: ss, server: h, port: 8388, cipher: aes-128-gcm, password: p,
             plugin: obfs, plugin-opts: {mode: ssh}})",
         true, false, ""},
        {R"({name: N, type: socks5, server: h, port: eighty})", false, false,
         "key 'port' must be a port number"},
        {R"({name: N, type: http, server: h, port: 80, tls: 'yes', sni: "a: b # c"})", true, true,
         ""},
        {R"({name: N, type: vmess, server: h, port: 443})", true, false, ""},
    };
    for (const auto &c : cases) {
        auto config = ConfigParser::parse_text(std::string("opts: &opts {mode: tls, host: "
                                                           "x.example}\nproxies:\n  - ") +
                                               c.entry + "\n");
        ASSERT_EQ(config.proxies.size(), 1u) << c.entry;
        const auto &pc = config.proxies[0];
        EXPECT_EQ(pc.line, 3) << c.entry;
        // The stored entry text is only interpreted here, so an entry that parsed cleanly can
        // still throw. Each branch asserts that the other outcome was not expected.
        try {
            auto proxy = make_proxy(pc);
            EXPECT_TRUE(c.builds) << c.entry;
            EXPECT_EQ(proxy->dialable(), c.dialable) << c.entry;
        } catch (const ConfigError &e) {
            EXPECT_FALSE(c.builds) << c.entry;
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
                << c.entry << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find("at line 3"), std::string::npos) << e.what();
        }
    }
    // Outside quotes, ": " would start a nested mapping and " #" a comment; inside quotes the
    // whole value must come back as one scalar.
    auto config = ConfigParser::parse_text(
        "proxies:\n  - {name: N, type: http, server: h, port: 80, sni: \"a: b # c\"}\n");
    EXPECT_EQ(config.proxies[0].fields()["sni"].Scalar(), "a: b # c");
}

TEST(ConfigParser, WrongShapesNameTheKeyAndLine) {
    struct Case {
        const char *yaml;
        const char *expected;
    } cases[] = {
        {"mode: rule\nport: seven\n", "key 'port' at line 2"},
        {"mixed-port: 70000\n", "key 'mixed-port' at line 1"},
        {"allow-lan: maybe\n", "key 'allow-lan' at line 1"},
        {"mode: sideways\n", "key 'mode' at line 1"},
        {"log-level: loud\n", "key 'log-level' at line 1"},
        {"proxies: {a: 1}\n", "key 'proxies' at line 1"},
        {"proxies:\n  - just-a-name\n", "key 'proxies' at line 2"},
        {"proxies:\n  - {type: http}\n", "a proxy with a name"},
        {"rules: DOMAIN,x,DIRECT\n", "key 'rules' at line 1"},
        {"rules:\n  - [DOMAIN]\n", "key 'rules' at line 2"},
        {"authentication: [nopassword]\n", "key 'authentication'"},
        {"skip-auth-prefixes: [localhost]\n", "key 'skip-auth-prefixes'"},
        {"proxy-providers:\n  p:\n    type: inline\n    payload: {name: a}\n",
         "key 'payload' at line 4"},
        {"rule-providers:\n  r: {type: inline, behavior: domain, payload: a.com}\n",
         "key 'payload' at line 2"},
        {"proxy-providers:\n  p:\n    type: http\n    header: {X-A: \"1\\r\\nX-B: 2\"}\n",
         "key 'header' at line 4"},
        {"proxy-providers:\n  p: {type: http, header: [User-Agent]}\n", "key 'header' at line 2"},
        {"proxy-providers:\n  p: {type: http, size-limit: -1}\n", "key 'size-limit' at line 2"},
        {"rule-providers:\n  r: {type: http, proxy: [a, b]}\n", "key 'proxy' at line 2"},
        {"proxy-groups:\n  - {name: G, type: url-test, expected-status: 2xx}\n",
         "key 'expected-status' at line 2"},
        {"proxy-providers:\n  p:\n    health-check: {expected-status: 299-200}\n",
         "key 'expected-status' at line 3"},
        {"x: [unclosed\n", "YAML error"},
    };
    // Every document here must be rejected; reaching ADD_FAILURE means the parser accepted one.
    for (const auto &c : cases) {
        try {
            ConfigParser::parse_text(c.yaml);
            ADD_FAILURE() << "accepted: " << c.yaml;
        } catch (const ConfigError &e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << c.yaml << " -> " << e.what();
        }
    }
}

TEST(ConfigParser, MissingFileIsReported) {
    // A missing file is reported with the same exception type as a parse failure, so callers need
    // one catch.
    EXPECT_THROW(ConfigParser::parse_file("/nonexistent/dir/config.yaml"), ConfigError);
}

TEST(ConfigParser, AliasBombIsRejectedNotExpanded) {
    // Level a holds 10 scalars, and each of the levels b to i lists the previous anchor 10 times.
    // Full expansion would therefore give 100 scalars at b and 10^9 at i, and the parser must
    // throw instead of building that.
    std::string yaml = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    char prev = 'a';
    for (char c = 'b'; c <= 'i'; ++c) {
        yaml += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 10; ++i)
            yaml += std::string(i ? ", *" : "*") + prev;
        yaml += "]\n";
        prev = c;
    }
    EXPECT_THROW(ConfigParser::parse_text(yaml), ConfigError);
}

// A logger with no subscriber, shared by the build tests so their warnings go nowhere. The
// function-local static is created on first use.
Logger &quiet_logger() {
    static Logger log;
    return log;
}

TEST(RuntimeBuild, RejectsBrokenReferences) {
    // Each document parses but refers to something broken: a rule with no target, an out-of-range
    // address, groups that contain each other, a missing port, a duplicate name, or an invalid
    // regex. Runtime::build must throw a ConfigError whose text contains expected.
    struct Case {
        const char *yaml;
        const char *expected;
    } cases[] = {
        {"rules:\n  - DOMAIN,x.test\n", "key 'rules' at line 2"},
        {"rules:\n  - IP-CIDR,300.1.1.1/8,DIRECT\n", "bad address range"},
        {"proxy-groups:\n  - {name: A, type: select, proxies: [B]}\n  - {name: B, type: select, "
         "proxies: [A]}\n",
         "contains itself"},
        {"proxies:\n  - {name: P, type: http, server: h}\n", "key 'port'"},
        {"proxies:\n  - {name: D, type: direct}\n  - {name: D, type: direct}\n", "duplicate"},
        {"proxy-groups:\n  - {name: G, type: select, include-all: true, filter: 'a(?<'}\n",
         "line 2: group 'G': filter 'a(?<' is not a valid regular expression"},
        {"rules:\n  - DOMAIN-REGEX,x[,DIRECT\n", "bad regular expression 'x['"},
    };
    for (const auto &c : cases) {
        try {
            Runtime::build(ConfigParser::parse_text(c.yaml), "/nonexistent", quiet_logger());
            ADD_FAILURE() << "accepted: " << c.yaml;
        } catch (const ConfigError &e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << c.yaml << " -> " << e.what();
        }
    }
}

TEST(RuntimeBuild, UnsupportedTypesLoadAsEntriesThatFailToDial) {
    // Unsupported outbound types, a remote rule provider and a GEOSITE rule must all load without
    // error.
    auto rt = Runtime::build(ConfigParser::parse_text(R"(
proxies:
  - {name: vm, type: vmess, server: 1.2.3.4, port: 443, uuid: x}
  - {name: h2, type: hysteria2, server: 1.2.3.4, port: 443}
proxy-groups:
  - {name: auto, type: url-test, proxies: [vm, DIRECT], url: "http://127.0.0.1:1/", interval: 300}
rules:
  - RULE-SET,some-provider,auto
  - GEOSITE,cn,DIRECT
  - MATCH,auto
rule-providers: {some-provider: {type: http, behavior: domain, url: "http://x"}}
)"),
                             "/nonexistent", quiet_logger());
    auto vm = rt->find("vm");
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->type(), "Vmess");
    EXPECT_FALSE(vm->dialable());
    EXPECT_EQ(rt->find("h2")->type(), "Hysteria2");
    auto group = std::dynamic_pointer_cast<Group>(rt->find("auto"));
    // A url-test group never picks the undialable vm, so its current member stays DIRECT.
    EXPECT_EQ(group->now(), "DIRECT"); // never chosen automatically
    // The RULE-SET rule keeps its place as the first rule even though its provider is remote.
    EXPECT_EQ(rt->rules().rules()[0]->type_name(), "RuleSet");
}

TEST(RuntimeBuild, UnknownMembersAndGroupTypesAreLeftOutWithAWarning) {
    Logger log;
    std::vector<std::string> warnings;
    // Warnings are appended in the order they are logged, which the index checks below depend on.
    log.subscribe(LogLevel::Warning,
                  [&](LogLevel, const std::string &m) { warnings.push_back(m); });
    auto rt = Runtime::build(ConfigParser::parse_text(R"(
proxy-groups:
  - {name: G, type: select, proxies: [Nope, DIRECT]}
  - {name: S, type: smart, proxies: [DIRECT]}
)"),
                             "/nonexistent", log);
    auto g = std::dynamic_pointer_cast<Group>(rt->find("G"));
    EXPECT_EQ(g->member_names(), std::vector<std::string>{"DIRECT"});
    // An unknown group type falls back to a Selector instead of failing the build.
    EXPECT_EQ(rt->find("S")->type(), "Selector");
    // S's type warning must come before G's member warning, although G is written first.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("type 'smart'"), std::string::npos);
    EXPECT_NE(warnings[1].find("unknown member 'Nope'"), std::string::npos);
}

TEST(RuntimeBuild, RulesToUnknownTargetsAreReportedAndNeverMatch) {
    Logger log;
    std::vector<std::string> warnings;
    log.subscribe(LogLevel::Warning,
                  [&](LogLevel, const std::string &m) { warnings.push_back(m); });
    auto rt = Runtime::build(ConfigParser::parse_text(R"(
rules:
  - DST-PORT,80,Nowhere
  - SUB-RULE,(NETWORK,tcp),missing
  - MATCH,REJECT
)"),
                             "/nonexistent", log);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("line 3: unknown proxy or group 'Nowhere'"), std::string::npos);
    EXPECT_NE(warnings[1].find("unknown sub-rule 'missing'"), std::string::npos);
    asio::io_context io;
    Metadata md;
    md.destination_ip = asio::ip::make_address("8.8.8.8");
    md.destination_port = 80;
    std::string target;
    asio::co_spawn(io, rt->route(md),
                   [&](std::exception_ptr, Route r) { target = r.match.target; });
    io.run();
    EXPECT_EQ(target, "REJECT");
}

TEST(RuntimeBuild, GlobalListsGroupsThenProxies) {
    auto rt = Runtime::build(ConfigParser::parse_text(R"(
proxies: [{name: P, type: socks5, server: 127.0.0.1, port: 1}]
proxy-groups:
  - {name: G1, type: select, proxies: [P]}
  - {name: G2, type: fallback, proxies: [G1, DIRECT], url: "http://x/", interval: 60}
)"),
                             "/nonexistent", quiet_logger());
    // GLOBAL lists the groups first in document order, then the proxies and built-ins. At least
    // G1, G2, P and DIRECT must appear, hence the minimum of four.
    auto names = rt->global()->member_names();
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names[0], "G1");
    EXPECT_EQ(names[1], "G2");
    EXPECT_NE(std::find(names.begin(), names.end(), "P"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "DIRECT"), names.end());
}

class FixtureDocuments : public testing::TestWithParam<const char *> {};

TEST_P(FixtureDocuments, LoadWithUnsupportedPartsInert) {
    // CORE_TEST_DATA is the directory holding the fixture documents; each parameter is a file name
    // inside it.
    std::string file = std::string(CORE_TEST_DATA) + "/" + GetParam();
    try {
        auto rt = Runtime::build(ConfigParser::parse_file(file), "/nonexistent", quiet_logger());
        EXPECT_TRUE(rt->global());
        // A fixture passes only if it parses and builds, and yields a GLOBAL group and at least
        // one rule. Any ConfigError becomes a failure that names the file.
        EXPECT_FALSE(rt->rules().rules().empty());
    } catch (const ConfigError &e) {
        FAIL() << GetParam() << ": " << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(RealWorld, FixtureDocuments,
                         testing::Values("a1den23-rules-emoji-config.yaml", "clash-rs-full.yaml",
                                         "clash-v1.18-configuration-reference.yaml",
                                         "metacubex-wiki-example-geox.yaml",
                                         "mihomo-docs-config.yaml"));

} // namespace
} // namespace core
