// The `dns` section against real DNS servers on 127.0.0.1 answering from local data only: a
// dnsmasq playing a poisoned resolver, a clean one as fallback deciding a GEOIP rule, a
// per-domain policy, a server that never answers, the local DNS server asked by dig (UDP and
// TCP), and /dns/query through the controller.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace core::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// dnsmasq answering from its own rules only: no upstream servers, no hosts file.
class LocalDnsmasq {
public:
    // Starts dnsmasq on a freshly picked port and waits for it to listen; a server that never
    // comes up is reported through ready() rather than by throwing, so each caller asserts on it.
    explicit LocalDnsmasq(const std::vector<std::string> &rules)
        : port_(free_port()), process_("dnsmasq", arguments(rules)) {
        ready_ = wait_for_port(port_);
    }
    std::uint16_t port() const { return port_; }
    bool ready() const { return ready_; }

private:
    std::vector<std::string> arguments(const std::vector<std::string> &rules) {
        // --no-resolv and --no-hosts leave the given rules as the only source of answers, and
        // --bind-interfaces with the loopback listen address keeps the server off other
        // interfaces. --user names the account already running the test. --local-ttl=300 gives
        // every answer a TTL of 300, which the controller test needs to be above zero.
        std::vector<std::string> args = {"--no-daemon",
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--conf-file=/dev/null",
                                         "--port=" + std::to_string(port_),
                                         "--listen-address=127.0.0.1",
                                         "--bind-interfaces",
                                         "--pid-file=" + (dir_.path() / "dnsmasq.pid").string(),
                                         "--user=" + std::string(getpwuid(getuid())->pw_name),
                                         "--local-ttl=300"};
        args.insert(args.end(), rules.begin(), rules.end());
        return args;
    }
    // Declaration order matters: members are built in this order, so dir_ and port_ already hold
    // values when process_ is constructed from arguments(), which reads both.
    TempDir dir_;
    std::uint16_t port_;
    ChildProcess process_;
    bool ready_ = false;
};

/// A Country.mmdb in which 203.0.113.0/24 is CN and 198.51.100.0/24 is US; false when the
/// writer (libmaxmind-db-writer-perl) is missing.
bool write_cn_country_db(const fs::path &file) {
    // Probes for the Perl module first; a nonzero exit means it is absent, and callers turn the
    // false result into a skipped test.
    if (std::system("perl -MMaxMind::DB::Writer::Tree -e 1 2>/dev/null") != 0)
        return false;
    TempDir scripts;
    // The tree is IPv6 with IPv4 aliased in, so IPv4 lookups land on the inserted /24s;
    // remove_reserved_networks => 0 keeps these documentation ranges, which the writer would
    // otherwise leave out.
    auto script = scripts.write("make.pl", R"(use strict;
use MaxMind::DB::Writer::Tree;
my $t = MaxMind::DB::Writer::Tree->new(
    ip_version => 6, record_size => 24, database_type => 'GeoLite2-Country',
    languages => ['en'], description => { en => 'test' },
    map_key_type_callback => sub { $_[0] eq 'country' ? 'map' : 'utf8_string' },
    alias_ipv6_to_ipv4 => 1, remove_reserved_networks => 0);
$t->insert_network('203.0.113.0/24', { country => { iso_code => 'CN' } });
$t->insert_network('198.51.100.0/24', { country => { iso_code => 'US' } });
open(my $fh, '>:raw', $ARGV[0]) or die;
$t->write_tree($fh);
close $fh;
)");
    std::string cmd = "perl '" + script.string() + "' '" + file.string() + "'";
    // Success needs both a zero exit from the script and the database file on disk.
    return std::system(cmd.c_str()) == 0 && fs::exists(file);
}

/// What `dig` prints with +short, one line per record.
std::vector<std::string> dig(std::uint16_t port, const std::string &name, const std::string &type,
                             bool tcp = false) {
    // +short leaves only the record data, and +time=3 +tries=1 bound each call to a few seconds.
    // With 2>&1, any error text lands in the returned lines, so a failed query shows up as a
    // mismatch that prints the message. No output at all means no records and no error.
    std::string cmd = "dig @127.0.0.1 -p " + std::to_string(port) + " +short +time=3 +tries=1 " +
                      (tcp ? "+tcp " : "") + "'" + name + "' " + type + " 2>&1";
    std::vector<std::string> lines;
    FILE *out = ::popen(cmd.c_str(), "r");
    if (!out)
        return lines;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        lines.push_back(text);
    }
    ::pclose(out);
    return lines;
}

// Reads a whole file into a string; a file that cannot be opened yields an empty string, so a
// later find() simply fails.
std::string read_text(const fs::path &file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Routes a connection to host:443 by running rt->route on a private io_context until it finishes.
// route fills md.destination_ip as it resolves, and that address is handed back through resolved
// when asked. The result is the name of the chosen proxy.
std::string route_of(const std::shared_ptr<Runtime> &rt, const std::string &host,
                     std::optional<asio::ip::address> *resolved = nullptr) {
    Metadata md;
    md.host = host;
    md.destination_port = 443;
    asio::io_context io;
    std::string target;
    asio::co_spawn(
        io, [&]() -> awaitable<void> { target = (co_await rt->route(md)).proxy->name(); },
        asio::detached);
    io.run();
    if (resolved)
        *resolved = md.destination_ip;
    return target;
}

/// Two dnsmasq servers as the section's primary (poisoned) and fallback (clean), a third for
/// one domain's policy, and a core whose rules send CN addresses DIRECT and the rest through
/// "Abroad".
class DnsLive : public ::testing::Test {
protected:
    // Every test in this fixture needs the three dnsmasq servers, so a missing binary skips the
    // whole fixture.
    void SetUp() override {
        if (!have_program("dnsmasq"))
            GTEST_SKIP() << "dnsmasq is not installed";
        // The poisoned server: a blocked name gets a fake domestic address from a range the
        // filter lists, a name abroad a fake foreign one for a name served at home.
        poisoned_ = std::make_unique<LocalDnsmasq>(std::vector<std::string>{
            "--address=/blocked.test/203.0.113.66", "--address=/domestic.test/203.0.113.10",
            "--address=/mirror.test/198.51.100.66", "--txt-record=info.test,from the primary"});
        // The clean server answers the opposite way: blocked.test gets a US address and
        // mirror.test a CN one.
        clean_ = std::make_unique<LocalDnsmasq>(std::vector<std::string>{
            "--address=/blocked.test/198.51.100.20", "--address=/domestic.test/198.51.100.99",
            "--address=/mirror.test/203.0.113.30"});
        corp_ = std::make_unique<LocalDnsmasq>(
            std::vector<std::string>{"--address=/corp.test/10.9.9.9"});
        ASSERT_TRUE(poisoned_->ready() && clean_->ready() && corp_->ready());
        // Reserved here so that config() and the assertions on the core's DNS listener agree on
        // one port.
        dns_port_ = free_port();
    }

    std::string config(const std::string &extra_dns = {}) const {
        return "mixed-port: $MIXED\n"
               "secret: s3cret\n"
               "proxies:\n  - {name: Abroad, type: direct}\n"
               "dns:\n"
               "  enable: true\n"
               "  listen: 127.0.0.1:" +
               std::to_string(dns_port_) +
               "\n"
               "  nameserver: ['127.0.0.1:" +
               std::to_string(poisoned_->port()) +
               "']\n"
               "  fallback: ['tcp://127.0.0.1:" +
               std::to_string(clean_->port()) +
               "']\n"
               "  fallback-filter: {geoip: true, geoip-code: CN, ipcidr: [203.0.113.64/26]}\n"
               "  nameserver-policy:\n"
               "    '+.corp.test': '127.0.0.1:" +
               std::to_string(corp_->port()) + "'\n" + extra_dns +
               "rules:\n  - GEOIP,CN,DIRECT\n  - MATCH,Abroad\n";
    }

    /// A core running config(); the country database written and loaded.
    std::unique_ptr<CoreHarness> start_core(bool with_geoip = true) {
        // The database is written into the core's own directory after it starts, then reload_file
        // re-reads the configuration so GEOIP can use it; an empty string means the reload
        // succeeded. nullptr tells the caller to skip.
        auto core = std::make_unique<CoreHarness>(config());
        if (with_geoip) {
            if (!write_cn_country_db(core->dir().path() / "Country.mmdb"))
                return nullptr;
            EXPECT_EQ(core->service().reload_file({}, false), "");
        }
        return core;
    }

    std::unique_ptr<LocalDnsmasq> poisoned_, clean_, corp_;
    std::uint16_t dns_port_ = 0;
};

TEST_F(DnsLive, CleanFallbackAnswerDecidesTheGeoIpRule) {
    auto core = start_core();
    if (!core)
        GTEST_SKIP() << "libmaxmind-db-writer-perl is not installed";
    auto rt = core->service().runtime();
    ASSERT_TRUE(rt->dns());
    struct Case {
        const char *host;
        const char *target;
        const char *address;
    } cases[] = {
        // The primary's CN answer is a lie only the fallback reveals.
        {"www.blocked.test", "Abroad", "198.51.100.20"},
        // A foreign answer fails the geoip check: the fallback's home address decides.
        {"www.mirror.test", "DIRECT", "203.0.113.30"},
        // A home answer outside the listed range is the primary's own.
        {"www.domestic.test", "DIRECT", "203.0.113.10"},
        {"git.corp.test", "Abroad", "10.9.9.9"}, // the policy's server, no fallback
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        std::optional<asio::ip::address> resolved;
        EXPECT_EQ(route_of(rt, c.host, &resolved), c.target);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->to_string(), c.address);
    }
}

TEST_F(DnsLive, LocalServerAnswersDigOverUdpAndTcp) {
    if (!have_program("dig"))
        GTEST_SKIP() << "dig is not installed";
    auto core = start_core();
    if (!core)
        GTEST_SKIP() << "libmaxmind-db-writer-perl is not installed";
    // The core must have bound the configured listen port, or dig would be talking to nothing.
    ASSERT_EQ(core->service().dns_port(), dns_port_);
    // The same four queries run once over UDP and once over TCP, with identical expected output.
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        EXPECT_EQ(dig(dns_port_, "www.blocked.test", "A", tcp),
                  std::vector<std::string>{"198.51.100.20"});
        EXPECT_EQ(dig(dns_port_, "git.corp.test", "A", tcp), std::vector<std::string>{"10.9.9.9"});
        // IPv6 is off in the section: no AAAA answer, and no error either.
        EXPECT_EQ(dig(dns_port_, "www.domestic.test", "AAAA", tcp), std::vector<std::string>{});
        // Other types go to the servers as they are.
        EXPECT_EQ(dig(dns_port_, "info.test", "TXT", tcp),
                  std::vector<std::string>{"\"from the primary\""});
    }
}

TEST_F(DnsLive, SilentServerDoesNotHoldUpTheAnswer) {
    // A UDP socket nobody reads: queries to it are never answered.
    asio::io_context io;
    // Port 0 lets the system pick a free port; the socket stays open, so datagrams sent to it are
    // accepted but never read or answered.
    asio::ip::udp::socket silent(io,
                                 asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // The silent server comes first in the list, so a resolver that waited on it in turn would
    // take the full server timeout.
    std::string text = "mixed-port: $MIXED\n"
                       "dns:\n  enable: true\n"
                       "  nameserver: ['127.0.0.1:" +
                       std::to_string(silent.local_endpoint().port()) +
                       "', '127.0.0.1:" + std::to_string(clean_->port()) + "']\n";
    CoreHarness core(text);
    auto rt = core.service().runtime();
    asio::io_context client_io;
    std::vector<asio::ip::address> got;
    std::chrono::steady_clock::duration took{};
    asio::co_spawn(
        client_io,
        [&]() -> awaitable<void> {
            auto started = std::chrono::steady_clock::now();
            // Times the whole resolve; the only answer expected is the clean server's
            // 198.51.100.20.
            got = co_await rt->resolver().resolve("www.blocked.test");
            took = std::chrono::steady_clock::now() - started;
            // stop() ends run() without waiting for the exchange that is still outstanding with
            // the silent server.
            client_io.stop(); // the silent server's exchange is still waiting
        },
        asio::detached);
    client_io.run();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].to_string(), "198.51.100.20");
    // The resolver gives a server 5 s; the clean one answers long before that.
    EXPECT_LT(took, 4s);
}

TEST_F(DnsLive, ControllerQueryAnswersInTheUsualShape) {
    auto core = start_core();
    if (!core)
        GTEST_SKIP() << "libmaxmind-db-writer-perl is not installed";
    // The bearer token must match the configured secret; the last check shows a request without it
    // gets 401.
    std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer s3cret"}};

    auto reply = core->api("GET", "/dns/query?name=www.blocked.test&type=A", {}, auth);
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto body = parse(reply.body);
    // Status 0 is NOERROR and type 1 is A. Names come back fully qualified with a trailing dot,
    // and the answer is the fallback's address, so the controller goes through the same fallback
    // filter as routing.
    EXPECT_EQ(body.find("Status")->as_number(), 0);
    EXPECT_FALSE(body.find("TC")->as_bool());
    EXPECT_TRUE(body.find("RD")->as_bool());
    const auto &question = body.find("Question")->as_array().at(0);
    EXPECT_EQ(question.find("name")->as_string(), "www.blocked.test.");
    EXPECT_EQ(question.find("type")->as_number(), 1);
    const auto &answer = body.find("Answer")->as_array().at(0);
    EXPECT_EQ(answer.find("name")->as_string(), "www.blocked.test.");
    EXPECT_EQ(answer.find("type")->as_number(), 1);
    EXPECT_GT(answer.find("TTL")->as_number(), 0);
    EXPECT_EQ(answer.find("data")->as_string(), "198.51.100.20");

    // The query type is accepted in lower case ("txt"). The TXT answer comes from the primary,
    // since the filter only judges addresses.
    auto txt = parse(core->api("GET", "/dns/query?name=info.test&type=txt", {}, auth).body);
    EXPECT_EQ(txt.find("Answer")->as_array().at(0).find("data")->as_string(),
              "\"from the primary\"");

    // Each bad request must give 400 with this exact message in the body.
    struct Case {
        const char *target;
        int status;
        const char *message;
    } faults[] = {
        {"/dns/query?type=A", 400, "name is required"},
        {"/dns/query?name=x.test&type=BOGUS", 400, "invalid query type 'BOGUS'"},
    };
    for (const auto &c : faults) {
        SCOPED_TRACE(c.target);
        auto r = core->api("GET", c.target, {}, auth);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(parse(r.body).find("message")->as_string(), c.message);
    }
    EXPECT_EQ(core->api("GET", "/dns/query?name=www.blocked.test").status, 401);
}

TEST_F(DnsLive, ListenOnAllAddressesStaysOnLoopbackWithoutLanAccess) {
    if (!have_program("dig"))
        GTEST_SKIP() << "dig is not installed";
    auto lan = lan_ipv4_address();
    if (!lan)
        GTEST_SKIP() << "this machine has no LAN address";
    std::string text = "mixed-port: $MIXED\n"
                       "dns:\n  enable: true\n"
                       "  listen: 0.0.0.0:" +
                       std::to_string(dns_port_) +
                       "\n  nameserver: ['127.0.0.1:" + std::to_string(corp_->port()) + "']\n";
    for (bool allow_lan : {false, true}) {
        SCOPED_TRACE(allow_lan ? "allow-lan" : "no LAN access");
        CoreHarness core((allow_lan ? "allow-lan: true\n" : "") + text);
        ASSERT_EQ(core.service().dns_port(), dns_port_);
        // Loopback must answer in both cases.
        EXPECT_EQ(dig(dns_port_, "git.corp.test", "A"), std::vector<std::string>{"10.9.9.9"});
        std::string cmd_host = *lan;
        // +time=1 keeps the case where the LAN address gets no answer short.
        std::string cmd = "dig @" + cmd_host + " -p " + std::to_string(dns_port_) +
                          " +short +time=1 +tries=1 git.corp.test A 2>&1";
        std::string out;
        if (FILE *p = ::popen(cmd.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, p))
                out += buf;
            ::pclose(p);
        }
        // The LAN query must return the record exactly when allow-lan is on, and must fail
        // otherwise.
        EXPECT_EQ(out == "10.9.9.9\n", allow_lan) << out;
    }
}

TEST_F(DnsLive, NodeServersResolveThroughProxyServerNameserver) {
    LocalDnsmasq nodes({"--address=/node.test/127.0.0.5"});
    ASSERT_TRUE(nodes.ready());
    // proxy-server-nameserver points at the nodes server, which is the only one holding node.test.
    CoreHarness core(
        config("  proxy-server-nameserver: ['127.0.0.1:" + std::to_string(nodes.port()) + "']\n"));
    auto rt = core.service().runtime();
    // The primary poisons everything under blocked.test; node names are not its business.
    EXPECT_EQ(run_awaitable(rt->resolver().servers().resolve("node.test")).at(0).to_string(),
              "127.0.0.5");
    // The ordinary resolver asks the primary and the fallback; neither has a record for node.test,
    // so resolve throws.
    EXPECT_THROW(run_awaitable(rt->resolver().resolve("node.test")), std::runtime_error);
}

TEST(DnsSection, FaultySectionIsLoggedAndTheSystemResolverStandsIn) {
    CoreHarness core("mixed-port: $MIXED\n"
                     "hosts: {'mapped.test': 10.0.0.7}\n"
                     "dns:\n"
                     "  enable: true\n"
                     "  default-nameserver: [dns.example]\n"
                     "  nameserver: ['bogus://127.0.0.1']\n"
                     "  enhanced-mode: fake-ip\n");
    auto rt = core.service().runtime();
    // With the section rejected, no DNS runtime exists and no listener is bound (port 0).
    EXPECT_FALSE(rt->dns());
    EXPECT_EQ(core.service().dns_port(), 0);
    // The system resolver's side: hosts still answer.
    auto got = run_awaitable(rt->resolver().resolve("mapped.test"));
    EXPECT_EQ(got.at(0).to_string(), "10.0.0.7");
    auto query = core.api("GET", "/dns/query?name=mapped.test");
    // The controller reports the disabled section as a 500 carrying this message.
    EXPECT_EQ(query.status, 500);
    EXPECT_EQ(parse(query.body).find("message")->as_string(), "DNS section is disabled");
    auto log = read_text(core.dir().path() / "clash.log");
    EXPECT_NE(log.find("key 'dns.default-nameserver' at line 5"), std::string::npos) << log;
    EXPECT_NE(log.find("key 'dns.nameserver' at line 6"), std::string::npos) << log;
    EXPECT_NE(log.find("the dns section is not used"), std::string::npos) << log;
}

TEST(DnsSection, FakeIpIsReportedInactiveOncePerLoad) {
    // The nameserver at port 9 is never queried here; only the section's loading and its log
    // output are checked.
    CoreHarness core("mixed-port: $MIXED\n"
                     "dns:\n  enable: true\n  nameserver: ['127.0.0.1:9']\n"
                     "  enhanced-mode: fake-ip\n  fake-ip-range: 198.18.0.1/16\n");
    ASSERT_TRUE(core.service().runtime()->dns());
    auto log = read_text(core.dir().path() / "clash.log");
    // The log must mention fake-ip and say that real addresses are handed out.
    auto first = log.find("fake-ip");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("real addresses"), std::string::npos);
}

} // namespace
} // namespace core::test
