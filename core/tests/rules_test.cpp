/*
 * Builds a routing runtime from YAML configuration text, routes hand-built Metadata through it
 * with run_awaitable(rt->route(md)), and checks the matched target and the name of the rule type
 * that matched. The RuleRouting fixture shares one rule list across its tests. The other tests
 * build their own configurations to check list order, process lookup, modes, a list with no final
 * MATCH, rule types that never match, and how RuleParser::split handles parentheses. route may
 * write into the Metadata it is given, such as a resolved address or a process path, so some tests
 * read md after the call.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config_parser.h"
#include "rules/rule_parser.h"
#include "runtime/runtime.h"
#include "test_support.h"

namespace core {
namespace {

using test::run_awaitable;

const char *kRules = R"(
hosts:
  mapped.test: 10.1.2.3
  +.lan.test: 192.168.7.7
proxies:
  - {name: A, type: direct}
  - {name: B, type: direct}
  - {name: C, type: direct}
proxy-groups:
  - {name: "🚀 Proxy", type: select, proxies: [A, B]}
sub-rules:
  web:
    - DST-PORT,443,B
    - DOMAIN-KEYWORD,video,C
rules:
  - DOMAIN,exact.test,A
  - DOMAIN-SUFFIX,suffix.test,B
  - DOMAIN-KEYWORD,kw-hit,C
  - DOMAIN-REGEX,^re[0-9]+\.test$,🚀 Proxy
  - IP-CIDR,10.200.0.0/16,A,no-resolve
  - IP-CIDR,10.1.0.0/16,B
  - IP-CIDR6,2001:db8::/32,C
  - SRC-IP-CIDR,127.0.0.2/32,C
  - SRC-PORT,40000-40010,A
  - AND,((NETWORK,udp),(DST-PORT,53)),B
  - OR,((DOMAIN,or1.test),(DOMAIN,or2.test)),C
  - NOT,((DST-PORT,1-60000)),A
  - SUB-RULE,(DOMAIN-SUFFIX,sub.test),web
  - GEOIP,LAN,B
  - MATCH,C
)";

// One routing input and its expected result. An empty ip leaves the destination address unset, so
// the host has to decide. target and rule are compared with RouteMatch's target and rule names.
struct Case {
    const char *name;
    const char *host;
    const char *ip;
    int port;
    Network network;
    const char *src;
    int src_port;
    const char *target;
    const char *rule;
};

// TEST_F creates a new fixture for each test, so a mode set in one test never reaches another.
class RuleRouting : public testing::Test {
protected:
    void SetUp() override {
        rt = Runtime::build(ConfigParser::parse_text(kRules), "/nonexistent", log);
    }
    RouteMatch route(const Case &c, Metadata *out = nullptr) {
        Metadata md;
        md.network = c.network;
        md.host = c.host;
        // An empty string means no literal address, so destination_ip stays unset and only a
        // resolution during routing can fill it.
        if (c.ip[0])
            md.destination_ip = asio::ip::make_address(c.ip);
        md.destination_port = static_cast<std::uint16_t>(c.port);
        // src is always parsed, so every Case must carry a valid source address; make_address
        // throws on an invalid one.
        md.source_ip = asio::ip::make_address(c.src);
        md.source_port = static_cast<std::uint16_t>(c.src_port);
        auto r = run_awaitable(rt->route(md));
        // The copy is taken after route returns, so it holds whatever routing filled in.
        if (out)
            *out = md;
        return r.match;
    }
    Logger log;
    std::shared_ptr<Runtime> rt;
};

TEST_F(RuleRouting, FirstMatchWinsForEachRuleType) {
    const auto tcp = Network::Tcp, udp = Network::Udp;
    const char *lo = "127.0.0.1";
    Case cases[] = {
        {"domain exact", "exact.test", "", 80, tcp, lo, 1, "A", "Domain"},
        {"domain exact is not suffix", "x.exact.test", "", 8080, tcp, lo, 1, "C", "Match"},
        {"suffix itself", "suffix.test", "", 80, tcp, lo, 1, "B", "DomainSuffix"},
        {"suffix subdomain", "a.b.suffix.test", "", 80, tcp, lo, 1, "B", "DomainSuffix"},
        {"suffix needs a dot", "notsuffix.test", "", 8080, tcp, lo, 1, "C", "Match"},
        {"case-insensitive host", "EXACT.Test", "", 80, tcp, lo, 1, "A", "Domain"},
        {"keyword", "www.kw-hit.example", "", 80, tcp, lo, 1, "C", "DomainKeyword"},
        {"regex", "re42.test", "", 80, tcp, lo, 1, "🚀 Proxy", "DomainRegex"},
        {"no-resolve needs an address", "", "10.200.1.1", 8080, tcp, lo, 1, "A", "IPCIDR"},
        {"ip literal", "", "10.1.9.9", 8080, tcp, lo, 1, "B", "IPCIDR"},
        {"name resolved lazily via hosts", "mapped.test", "", 8080, tcp, lo, 1, "B", "IPCIDR"},
        {"ipv6 range", "", "2001:db8::1", 8080, tcp, lo, 1, "C", "IPCIDR"},
        {"source address", "", "8.8.8.8", 8080, tcp, "127.0.0.2", 1, "C", "SrcIPCIDR"},
        {"source port range", "", "8.8.8.8", 8080, tcp, lo, 40005, "A", "SrcPort"},
        {"and", "", "8.8.8.8", 53, udp, lo, 1, "B", "AND"},
        {"and needs both", "", "8.8.8.8", 53, tcp, lo, 1, "C", "Match"},
        {"or", "or2.test", "", 80, tcp, lo, 1, "C", "OR"},
        {"not", "", "8.8.8.8", 61000, tcp, lo, 1, "A", "NOT"},
        {"sub-rule match", "x.sub.test", "", 443, tcp, lo, 1, "B", "DstPort"},
        {"sub-rule second", "video.sub.test", "", 80, tcp, lo, 1, "C", "DomainKeyword"},
        {"sub-rule falls through", "plain.sub.test", "1.1.1.1", 80, tcp, lo, 1, "C", "Match"},
        {"lan", "", "192.168.1.1", 80, tcp, lo, 1, "B", "GeoIP"},
        {"lan by hosts wildcard", "x.lan.test", "", 80, tcp, lo, 1, "B", "GeoIP"},
        {"match", "", "8.8.4.4", 80, tcp, lo, 1, "C", "Match"},
    };
    // c.name labels each failure, because every case runs in the same test.
    for (const auto &c : cases) {
        auto m = route(c);
        EXPECT_EQ(m.target, c.target) << c.name;
        EXPECT_EQ(m.rule, c.rule) << c.name;
    }
}

// Name rules are looked up by name instead of tried in turn; the list's order must still
// decide between them and the rules of other kinds around them.
TEST(RuleOrder, NameRulesKeepTheirPlaceInTheList) {
    Logger log;
    auto rt = Runtime::build(ConfigParser::parse_text(R"(
hosts:
  late.test: 10.9.9.9
  after.test: 10.8.8.8
proxies:
  - {name: A, type: direct}
  - {name: B, type: direct}
  - {name: C, type: direct}
sub-rules:
  inner:
    - DOMAIN,b.sub.test,A
    - DOMAIN-SUFFIX,sub.test,C
rules:
  - SUB-RULE,(DOMAIN-SUFFIX,sub.test),inner
  - DOMAIN-KEYWORD,kw,A
  - DOMAIN-SUFFIX,video.test,B
  - DOMAIN,a.video.test,C
  - DOMAIN,x.site.test,C
  - DOMAIN-SUFFIX,site.test,A
  - DOMAIN,dup.test,B
  - DOMAIN,dup.test,C
  - DOMAIN-SUFFIX,a.test,A
  - DOMAIN-SUFFIX,deep.a.test,C
  - DOMAIN-SUFFIX,b.deep.test,C
  - DOMAIN-SUFFIX,deep.test,A
  - DOMAIN-SUFFIX,.dot.test,B
  - DOMAIN-SUFFIX,ghost.test,Nowhere
  - DOMAIN-SUFFIX,ghost.test,C
  - IP-CIDR,10.9.0.0/16,C
  - DOMAIN,late.test,A
  - DOMAIN,after.test,B
  - MATCH,DIRECT
)"),
                             "/nonexistent", log);
    struct Case {
        const char *host;
        const char *target;
        const char *rule;
    } cases[] = {
        {"kw.video.test", "A", "DomainKeyword"}, // an earlier keyword rule
        {"a.video.test", "B", "DomainSuffix"},   // a suffix before the exact name
        {"x.site.test", "C", "Domain"},          // the exact name before the suffix
        {"y.site.test", "A", "DomainSuffix"},
        {"dup.test", "B", "Domain"},             // the same name twice: the first
        {"x.deep.a.test", "A", "DomainSuffix"},  // the shorter suffix comes first
        {"x.b.deep.test", "C", "DomainSuffix"},  // the longer suffix comes first
        {"Sub.DOT.test.", "B", "DomainSuffix"},  // case, final dot, leading-dot suffix
        {"www.ghost.test", "C", "DomainSuffix"}, // a rule to a missing target is passed
        {"late.test", "C", "IPCIDR"},            // an earlier address rule
        {"after.test", "B", "Domain"},           // an address rule reached and missed
        {"b.sub.test", "A", "Domain"},           // a sub-rule list keeps its order too
        {"c.sub.test", "C", "DomainSuffix"},
    };
    // Only the host and the port are set, so any address rule that is reached has to resolve the
    // host through hosts.
    for (const auto &c : cases) {
        Metadata md;
        md.host = c.host;
        md.destination_port = 443;
        auto r = run_awaitable(rt->route(md));
        EXPECT_EQ(r.match.target, c.target) << c.host;
        EXPECT_EQ(r.match.rule, c.rule) << c.host;
    }
}

// The client's process is looked up before the first rule that needs it, whether the rule
// names it directly or inside a logic rule, and not at all when no such rule is reached.
TEST(ProcessRules, MatchTheLocalClientsProgram) {
    // The running test binary's own path, read through Linux's /proc/self/exe. Its file name feeds
    // PROCESS-NAME and its full path feeds PROCESS-PATH.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string name = self.filename().string();
    Logger log;
    // DST-PORT,8080 comes first, so port 8080 matches before any process rule. The AND rule needs
    // both the name and port 444. The /nonexistent path shares the binary's name but never its
    // full path, so only the last PROCESS-PATH can match.
    auto rt = Runtime::build(ConfigParser::parse_text(R"(
proxies:
  - {name: A, type: direct}
  - {name: B, type: direct}
  - {name: C, type: direct}
rules:
  - DST-PORT,8080,C
  - AND,((PROCESS-NAME,)" + name + R"(),(DST-PORT,444)),B
  - PROCESS-PATH,/nonexistent/)" + name + R"(,C
  - PROCESS-PATH,)" + self.string() + R"(,A
  - MATCH,DIRECT
)"),
                             "/nonexistent", log);
    // A real loopback connection, so the client socket's local port belongs to this process and a
    // lookup of that source address and port can find it.
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    struct Case {
        std::uint16_t port;
        bool from_client; ///< else from a port no socket holds
        const char *target, *rule;
        // Whether routing reaches a process rule before it matches, and so performs the lookup.
        bool looked_up;
    } cases[] = {
        {444, true, "B", "AND", true},
        {443, true, "A", "ProcessPath", true},
        {8080, true, "C", "DstPort", false},
        {443, false, "DIRECT", "Match", true},
    };
    for (const auto &c : cases) {
        Metadata md;
        md.source_ip = client.local_endpoint().address();
        // Port 1 is held by no socket, so the lookup finds no process and process_path stays
        // empty.
        md.source_port = c.from_client ? client.local_endpoint().port() : 1;
        md.destination_ip = asio::ip::make_address("192.0.2.1");
        md.destination_port = c.port;
        auto r = run_awaitable(rt->route(md));
        EXPECT_EQ(r.match.target, c.target) << c.port;
        EXPECT_EQ(r.match.rule, c.rule) << c.port;
        // A path is expected only when a process rule was reached and the source was the real
        // client socket. The 8080 case matches first and the port-1 case finds nobody.
        EXPECT_EQ(md.process_path, c.looked_up && c.from_client ? self.string() : "") << c.port;
    }
}

// exact.test matches the first rule, a DOMAIN rule. No address rule is reached, so destination_ip
// must stay unset.
TEST_F(RuleRouting, DomainRulesDoNotResolve) {
    Metadata md;
    auto m = route({"", "exact.test", "", 80, Network::Tcp, "127.0.0.1", 1, "", ""}, &md);
    EXPECT_EQ(m.target, "A");
    EXPECT_FALSE(md.destination_ip) << "resolved although no address rule was reached";
}

// The modes bypass the rule list: the same exact.test request that routes to A under rules goes to
// GLOBAL and then to DIRECT.
TEST_F(RuleRouting, ModesOverrideRules) {
    rt->set_mode(Mode::Global);
    auto m = route({"", "exact.test", "", 80, Network::Tcp, "127.0.0.1", 1, "", ""});
    EXPECT_EQ(m.target, "GLOBAL");
    rt->set_mode(Mode::Direct);
    m = route({"", "exact.test", "", 80, Network::Tcp, "127.0.0.1", 1, "", ""});
    EXPECT_EQ(m.target, "DIRECT");
}

// The list has no MATCH rule. A request with only an address matches nothing and falls back to the
// DIRECT target and proxy.
TEST(RuleSetNoMatch, GoesDirect) {
    Logger log;
    auto rt = Runtime::build(ConfigParser::parse_text("rules: [\"DOMAIN,only.test,REJECT\"]\n"),
                             "/nonexistent", log);
    Metadata md;
    md.destination_ip = asio::ip::make_address("8.8.8.8");
    md.destination_port = 80;
    auto r = run_awaitable(rt->route(md));
    EXPECT_EQ(r.match.target, "DIRECT");
    EXPECT_EQ(r.proxy->name(), "DIRECT");
}

TEST(RuleParser, InertTypesAreReportedOnceAndNeverMatch) {
    std::vector<std::string> reported;
    Logger log;
    int warnings = 0;
    // Counts every warning the runtime logs while it builds from the configuration.
    log.subscribe(LogLevel::Warning, [&](LogLevel, const std::string &) { ++warnings; });
    auto rt = Runtime::build(ConfigParser::parse_text(R"(
rules:
  - GEOSITE,cn,REJECT
  - GEOSITE,google,REJECT
  - RULE-SET,ads,REJECT
  - MATCH,DIRECT
)"),
                             "/nonexistent", log);
    // GEOSITE appears twice and RULE-SET once, giving two types and so two warnings.
    EXPECT_EQ(warnings, 2); // one line per type, not per rule
    Metadata md;
    md.host = "www.google.com";
    md.destination_port = 80;
    auto r = run_awaitable(rt->route(md));
    EXPECT_EQ(r.match.target, "DIRECT");
}

TEST(RuleParser, SplitKeepsParenthesesWhole) {
    // Commas inside the parentheses do not split, so the AND group stays one field. The result is
    // AND, the group, Target and no-resolve.
    auto parts = RuleParser::split("AND,((DOMAIN,a,b),(NETWORK,UDP)),Target,no-resolve");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1], "((DOMAIN,a,b),(NETWORK,UDP))");
    EXPECT_EQ(parts[2], "Target");
}

} // namespace
} // namespace core
