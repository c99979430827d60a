// Group and rule behaviour through a running core: round-robin balancing, url-test `lazy`,
// and GEOIP by country from a small Country.mmdb written by the test.
#include <gtest/gtest.h>

#include <thread>

#include "test_support.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(Groups, RoundRobinTakesMembersInTurn) {
    Origin origin;
    CoreHarness core(R"(mixed-port: $MIXED
proxies:
  - {name: one, type: direct}
  - {name: two, type: direct}
  - {name: dead, type: socks5, server: 127.0.0.1, port: 1}
proxy-groups:
  - {name: LB, type: load-balance, strategy: round-robin, proxies: [one, two, dead]}
rules:
  - MATCH,LB
)");
    auto open_count = [&] { return core.connections().find("connections")->as_array().size(); };
    std::vector<std::string> seen;
    for (int i = 0; i < 7; ++i) {
        for (int wait = 0; wait < 100 && open_count() > 0; ++wait)
            std::this_thread::sleep_for(20ms); // the previous tunnel has gone
        HeldTunnel t(core.mixed_port(), "127.0.0.1", origin.port());
        if (!t.ok())
            continue;                          // the dead member fails once, then is skipped
        EXPECT_EQ(t.get("/rr"), "origin:/rr"); // the relay (and its tracking) has begun
        auto conns = core.connections().find("connections")->as_array();
        ASSERT_EQ(conns.size(), 1u);
        seen.push_back(conns[0].find("chains")->as_array()[0].as_string());
    }
    ASSERT_GE(seen.size(), 5u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NE(seen[i], "dead");
        if (i > 0) {
            EXPECT_NE(seen[i], seen[i - 1]) << "round-robin repeated a member at " << i;
        }
    }
}

TEST(Groups, UrlTestLazySkipsChecksWhileUnused) {
    Origin origin;
    std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/probe";
    CoreHarness core("mixed-port: $MIXED\nproxies:\n"
                     "  - {name: lazy-node, type: direct}\n"
                     "  - {name: eager-node, type: direct}\n"
                     "proxy-groups:\n"
                     "  - {name: Lazy, type: url-test, lazy: true, interval: 1, url: \"" +
                     url +
                     "\", proxies: [lazy-node]}\n"
                     "  - {name: Eager, type: url-test, lazy: false, interval: 1, url: \"" +
                     url +
                     "\", proxies: [eager-node]}\n"
                     "rules:\n  - MATCH,DIRECT\n");
    auto history = [&](const std::string &name) {
        return parse(core.api("GET", "/proxies/" + name).body).find("history")->as_array().size();
    };
    // Both are checked once at start; afterwards only the eager group keeps testing.
    std::this_thread::sleep_for(500ms);
    auto lazy_start = history("lazy-node");
    auto eager_start = history("eager-node");
    std::this_thread::sleep_for(2500ms);
    EXPECT_GE(history("eager-node"), eager_start + 2);
    EXPECT_EQ(history("lazy-node"), lazy_start);
}

// The origin answers a HEAD with 204: a check that expects 200 counts the node as failed.
TEST(Groups, HealthChecksHoldAnswersToTheirExpectedStatus) {
    Origin origin;
    std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/probe";
    CoreHarness core(
        "mixed-port: $MIXED\nproxies:\n"
        "  - {name: strict-node, type: direct}\n"
        "  - {name: loose-node, type: direct}\n"
        "proxy-providers:\n  served:\n    type: inline\n"
        "    health-check: {enable: true, interval: 600, expected-status: 200, url: \"" +
        url +
        "\"}\n    payload:\n      - {name: provided, type: direct}\n"
        "proxy-groups:\n"
        "  - {name: Strict, type: url-test, interval: 600, expected-status: 200, "
        "url: \"" +
        url +
        "\", proxies: [strict-node]}\n"
        "  - {name: Loose, type: url-test, interval: 600, expected-status: "
        "\"200/204\", url: \"" +
        url + "\", proxies: [loose-node]}\n");
    auto last_delay = [&](const std::string &name) -> double {
        auto node = parse(core.api("GET", "/proxies/" + name).body);
        const auto *history = node.find("history");
        return history && !history->as_array().empty()
                   ? history->as_array().back().find("delay")->as_number()
                   : -1;
    };
    EXPECT_EQ(core.api("GET", "/providers/proxies/served/healthcheck").status, 204);
    for (int i = 0; i < 100 && (last_delay("strict-node") < 0 || last_delay("loose-node") < 0); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(last_delay("strict-node"), 0);
    EXPECT_GT(last_delay("loose-node"), 0);
    EXPECT_EQ(last_delay("provided"), 0);
}

/// Writes a Country.mmdb with two test ranges, or returns false when the writer is missing.
bool write_country_db(const fs::path &file) {
    if (std::system("perl -MMaxMind::DB::Writer::Tree -e 1 2>/dev/null") != 0)
        return false;
    TempDir scripts;
    auto script = scripts.write("make.pl", R"(use strict;
use MaxMind::DB::Writer::Tree;
my $t = MaxMind::DB::Writer::Tree->new(
    ip_version => 6, record_size => 24, database_type => 'GeoLite2-Country',
    languages => ['en'], description => { en => 'test' },
    map_key_type_callback => sub { $_[0] eq 'country' ? 'map' : 'utf8_string' },
    alias_ipv6_to_ipv4 => 1, remove_reserved_networks => 0);
$t->insert_network('203.0.113.0/24', { country => { iso_code => 'JP' } });
$t->insert_network('198.51.100.0/24', { country => { iso_code => 'US' } });
$t->insert_network('2001:db8:5::/48', { country => { iso_code => 'US' } });
open(my $fh, '>:raw', $ARGV[0]) or die;
$t->write_tree($fh);
close $fh;
)");
    std::string cmd = "perl '" + script.string() + "' '" + file.string() + "'";
    return std::system(cmd.c_str()) == 0 && fs::exists(file);
}

TEST(Rules, GeoIpByCountry) {
    CoreHarness core("mixed-port: $MIXED\nproxies:\n  - {name: J, type: direct}\n"
                     "  - {name: U, type: direct}\nhosts:\n  'jp.test': 203.0.113.9\n"
                     "rules:\n  - GEOIP,JP,J\n  - GEOIP,US,U\n  - MATCH,DIRECT\n");
    if (!write_country_db(core.dir().path() / "Country.mmdb"))
        GTEST_SKIP() << "libmaxmind-db-writer-perl is not installed";
    ASSERT_EQ(core.service().reload_file({}, false), "");
    struct Case {
        const char *name;
        std::string host;
        std::string target;
    } cases[] = {
        {"v4 in JP", "203.0.113.7", "J"},
        {"v4 in US", "198.51.100.1", "U"},
        {"v6 in US", "2001:db8:5::1", "U"},
        {"unlisted", "192.0.2.1", "DIRECT"},
        {"name resolved through hosts", "jp.test", "J"},
    };
    auto rt = core.service().runtime();
    for (const auto &c : cases) {
        Metadata md;
        error_code ec;
        auto ip = asio::ip::make_address(c.host, ec);
        if (ec)
            md.host = c.host;
        else
            md.destination_ip = ip;
        md.destination_port = 443;
        asio::io_context io;
        std::string target;
        asio::co_spawn(
            io, [&]() -> awaitable<void> { target = (co_await rt->route(md)).proxy->name(); },
            asio::detached);
        io.run();
        EXPECT_EQ(target, c.target) << c.name;
    }
}

} // namespace
} // namespace core::test
