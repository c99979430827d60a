// GEOSITE rules and the geodata files: GeoSite.dat and GeoIP.dat read by hand-written
// protobuf readers (data made here by a small writer), matching, files missing or broken, and
// downloads from a local server at start, on a timer and through the controller.
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <set>
#include <thread>

#include <yaml-cpp/yaml.h>

#include "api/controller.h"
#include "common/ascii.h"
#include "config/config_parser.h"
#include "file_origin.h"
#include "geodata_writer.h"
#include "provider/geodata_download.h"
#include "rules/geodata_wire.h"
#include "rules/geoip_dat_file.h"
#include "rules/geosite_file.h"
#include "rules/rule_parser.h"
#include "runtime/runtime.h"
#include "test_support.h"

namespace core::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// Polls `check` until it holds or `timeout` passes.
template <class F> bool eventually(F check, std::chrono::milliseconds timeout = 10s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (check())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return check();
}

/// Collects the warnings a logger writes.
struct Warnings {
    Logger log;
    std::vector<std::string> lines;
    Warnings() {
        log.subscribe(LogLevel::Warning,
                      [this](LogLevel, const std::string &m) { lines.push_back(m); });
    }
    std::size_t count(const std::string &part) const {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.find(part) != std::string::npos;
        });
    }
};

std::string route_target(const Runtime &rt, const std::string &host) {
    Metadata md;
    md.host = host;
    md.destination_port = 443;
    return run_awaitable(rt.route(md)).match.target;
}

std::string route_address(const Runtime &rt, const std::string &ip) {
    Metadata md;
    md.destination_ip = asio::ip::make_address(ip);
    md.destination_port = 443;
    return run_awaitable(rt.route(md)).match.target;
}

awaitable<int> fetch_geodata(GeoDataDownload download, DialContext ctx) {
    co_await download_geodata(std::move(download), ctx);
    co_return 0;
}

std::string read_text(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Select groups named A, B, ... to route to.
std::string groups(const std::string &names) {
    std::string text = "proxy-groups:\n";
    for (char c : names)
        text += std::string("  - {name: ") + c + ", type: select, proxies: [DIRECT]}\n";
    return text;
}

const std::vector<GeoSiteCategory> kSites = {
    {"full-only", {{Full, "exact.test", {}}}},
    {"SUFFIXES", {{Suffix, "example.com", {}}, {Suffix, "before.test", {}}}},
    {"keywords", {{Keyword, "tracker", {}}}},
    {"regexes", {{Regex, "^ad[0-9]+\\.", {}}, {Regex, "([unbalanced", {}}}},
    {"google",
     {{Suffix, "google.cn", {"cn"}}, {Suffix, "google.com", {}}, {Full, "g.cn", {"cn", "ads"}}}},
    {"geolocation-!cn", {{Suffix, "abroad.test", {}}}},
    {"geolocation-cn", {{Suffix, "home.test", {}}}},
    {"andcat", {{Suffix, "andcat.test", {}}}},
    {"unused", {{Suffix, "unused.test", {}}}},
};

// ---- the readers ----

TEST(GeoSiteFile, ReadsOnlyTheWantedCategoriesWhateverTheirCase) {
    std::string data = geosite_file(kSites);
    auto categories = GeoSiteFile::read(data, {"suffixes", "google", "geolocation-!cn"});
    EXPECT_EQ(categories.size(), 3u);
    EXPECT_FALSE(categories.count("unused"));
    ASSERT_EQ(categories["suffixes"].size(), 2u);
    EXPECT_EQ(categories["suffixes"][0].value, "example.com");
    EXPECT_EQ(categories["suffixes"][0].kind, GeoSiteDomain::Kind::Suffix);
    const auto &google = categories["google"];
    ASSERT_EQ(google.size(), 3u);
    EXPECT_EQ(google[2].kind, GeoSiteDomain::Kind::Full);
    EXPECT_EQ(google[2].attributes, (std::vector<std::string>{"cn", "ads"}));
    EXPECT_EQ(GeoSiteFile::validate(data), kSites.size());
}

TEST(GeoSiteFile, MalformedDataIsRefused) {
    std::string good = geosite_file(kSites);
    struct Case {
        const char *name;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() - 3)},
        {"length past the end", proto_varint(1 << 3 | 2) + proto_varint(1000) + "abc"},
        {"endless varint", std::string(12, '\xff')},
        {"group wire type", proto_varint(1 << 3 | 3)},
        {"field zero", proto_varint(0) + "x"},
        {"unknown domain type",
         proto_bytes(1, proto_bytes(1, "x") + proto_bytes(2, proto_number(1, 9)))},
        {"html page", "<html><body>Not Found</body></html>"},
    };
    for (const auto &c : cases) {
        EXPECT_THROW(GeoSiteFile::validate(c.data), GeoDataError) << c.name;
        EXPECT_THROW(GeoIpDatFile::validate(c.data), GeoDataError) << c.name;
    }
}

TEST(GeoIpDatFile, ReadsRangesAndReverseMatch) {
    std::string data = geoip_file({
        {"CN", {{{1, 2, 0, 0}, 16}, {{0x24, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16}}},
        {"private", {{{10, 0, 0, 0}, 8}}, true},
        {"other", {{{5, 0, 0, 0}, 8}}},
    });
    auto entries = GeoIpDatFile::read(data, {"cn", "private"});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries["cn"].ranges.size(), 2u);
    EXPECT_TRUE(entries["cn"].ranges[0].contains(asio::ip::make_address("1.2.3.4")));
    EXPECT_TRUE(entries["cn"].ranges[1].contains(asio::ip::make_address("2408::1")));
    EXPECT_TRUE(entries["private"].reverse_match);
    EXPECT_EQ(GeoIpDatFile::validate(data), 3u);
    // An address of a length no family has.
    EXPECT_THROW(GeoIpDatFile::validate(
                     proto_bytes(1, proto_bytes(1, "x") + proto_bytes(2, proto_bytes(1, "abc")))),
                 GeoDataError);
}

// ---- matching ----

class GeoSiteRules : public testing::Test {
protected:
    std::shared_ptr<Runtime> build(const std::string &rules) {
        return Runtime::build(ConfigParser::parse_text(groups("ABCDEFGHIJZ") + rules), dir.path(),
                              warnings.log);
    }
    TempDir dir;
    Warnings warnings;
};

TEST_F(GeoSiteRules, MatchAsTheirCategoriesSay) {
    dir.write("GeoSite.dat", geosite_file(kSites));
    auto rt = build(R"(
rules:
  - DOMAIN,before.test,REJECT
  - GEOSITE,full-only,A
  - GEOSITE,Suffixes,B
  - GEOSITE,keywords,C
  - GEOSITE,regexes,D
  - GEOSITE,google@cn,E
  - GEOSITE,google,F
  - GEOSITE,geolocation-!cn,G
  - GEOSITE,GEOLOCATION-CN,H
  - GEOSITE,absent,I
  - GEOSITE,absent,I
  - DOMAIN-SUFFIX,example.com,Z
  - AND,((GEOSITE,andcat),(NETWORK,TCP)),J
  - MATCH,DIRECT
)");
    struct Case {
        const char *host;
        const char *target;
    };
    const std::vector<Case> cases = {
        {"exact.test", "A"},
        {"www.exact.test", "DIRECT"}, // full: the name only
        {"example.com", "B"},
        {"a.b.example.com", "B"},
        {"EXAMPLE.com.", "B"},        // case and a final dot
        {"badexample.com", "DIRECT"}, // a suffix ends at a dot
        {"before.test", "REJECT"},    // an earlier rule still wins
        {"my-tracker.net", "C"},
        {"ad12.host.test", "D"},
        {"xad12.host.test", "DIRECT"},
        {"maps.google.cn", "E"}, // has the attribute
        {"g.cn", "E"},
        {"www.google.com", "F"}, // lacks it: the plain category
        {"abroad.test", "G"},    // "!" is part of the name
        {"home.test", "H"},
        {"x.absent.test", "DIRECT"},
        {"andcat.test", "J"},
        {"unused.test", "DIRECT"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(route_target(*rt, c.host), c.target) << c.host;
    EXPECT_EQ(route_address(*rt, "93.184.216.34"), "DIRECT"); // by address: never a GEOSITE hit

    EXPECT_EQ(warnings.count("GEOSITE category 'absent' is not in GeoSite.dat"), 1u);
    EXPECT_EQ(warnings.count("regular expressions"), 1u);
    EXPECT_EQ(rt->rules().rules()[2]->type_name(), "GeoSite");
    EXPECT_EQ(rt->rules().rules()[2]->payload(), "Suffixes");
}

TEST_F(GeoSiteRules, SubRuleListsAndLogicRulesUseTheirCategories) {
    dir.write("GeoSite.dat", geosite_file(kSites));
    auto rt = build(R"(
sub-rules:
  inner:
    - GEOSITE,keywords,C
    - GEOSITE,suffixes,B
rules:
  - SUB-RULE,(NETWORK,tcp),inner
  - NOT,((GEOSITE,full-only)),A
)");
    EXPECT_EQ(route_target(*rt, "example.com"), "B");
    EXPECT_EQ(route_target(*rt, "tracker.test"), "C");
    EXPECT_EQ(route_target(*rt, "exact.test"), "DIRECT"); // NOT of a match
    EXPECT_EQ(route_target(*rt, "other.test"), "A");
}

TEST_F(GeoSiteRules, WithoutTheFileTheDocumentLoadsAndTheRulesMatchNothing) {
    auto rt = build(R"(
rules:
  - GEOSITE,cn,A
  - GEOSITE,category-ads-all,B
  - DOMAIN-SUFFIX,example.com,C
)");
    EXPECT_EQ(warnings.count("GeoSite.dat"), 1u);
    EXPECT_EQ(warnings.lines.size(), 1u);
    EXPECT_EQ(route_target(*rt, "example.com"), "C");
    EXPECT_EQ(route_target(*rt, "baidu.com"), "DIRECT");
}

TEST_F(GeoSiteRules, BrokenFileIsLoggedOnceAndTheRulesMatchNothing) {
    std::string good = geosite_file(kSites);
    dir.write("GeoSite.dat", good.substr(0, good.size() / 2));
    auto rt = build("rules: ['GEOSITE,suffixes,B', 'GEOSITE,google,F']\n");
    EXPECT_EQ(warnings.count("GeoSite.dat cannot be read"), 1u);
    EXPECT_EQ(route_target(*rt, "example.com"), "DIRECT");
}

TEST_F(GeoSiteRules, FileFoundWhateverTheCaseOfItsNameOrWhereTheDocumentSays) {
    dir.write("geosite.dat", geosite_file(kSites));
    EXPECT_EQ(route_target(*build("rules: ['GEOSITE,suffixes,B']\n"), "example.com"), "B");

    fs::remove(dir.path() / "geosite.dat");
    fs::create_directories(dir.path() / "data");
    dir.write("data/sites.dat", geosite_file(kSites));
    EXPECT_EQ(route_target(*build("geosite: data/sites.dat\nrules: ['GEOSITE,suffixes,B']\n"),
                           "example.com"),
              "B");

    auto outside = build("geosite: ../sites.dat\nrules: ['GEOSITE,suffixes,B']\n");
    EXPECT_EQ(warnings.count("leaves the working directory"), 1u);
    EXPECT_EQ(route_target(*outside, "example.com"), "DIRECT");
}

TEST_F(GeoSiteRules, GeodataModeMatchesGeoIpByGeoIpDat) {
    dir.write("GeoIP.dat",
              geoip_file({
                  {"CN", {{{1, 2, 0, 0}, 16}, {{0x24, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16}}},
                  {"not-ten", {{{10, 0, 0, 0}, 8}}, true},
                  {"google", {{{8, 8, 8, 0}, 24}}},
              }));
    auto rt = build(R"(
geodata-mode: true
rules:
  - GEOIP,lan,A,no-resolve
  - GEOIP,cn,B
  - GEOIP,Google,C
  - GEOIP,absent,D
  - GEOIP,not-ten,E
  - MATCH,Z
)");
    struct Case {
        const char *ip;
        const char *target;
    };
    for (const Case &c : std::vector<Case>{{"192.168.1.1", "A"},
                                           {"1.2.200.1", "B"},
                                           {"2408:8000::1", "B"},
                                           {"8.8.8.8", "C"},
                                           {"9.9.9.9", "E"},
                                           {"10.1.1.1", "A"}})
        EXPECT_EQ(route_address(*rt, c.ip), c.target) << c.ip;
    EXPECT_EQ(warnings.count("GEOIP code 'absent' is not in GeoIP.dat"), 1u);

    // Without the file: LAN still works, the rest matches nothing.
    fs::remove(dir.path() / "GeoIP.dat");
    auto without = build("geodata-mode: true\nrules: ['GEOIP,lan,A', 'GEOIP,cn,B', 'MATCH,Z']\n");
    EXPECT_EQ(route_address(*without, "1.2.200.1"), "Z");
    EXPECT_EQ(route_address(*without, "127.0.0.1"), "A");
    EXPECT_EQ(warnings.count("no GeoIP.dat"), 1u);
}

// ---- downloads ----

/// A core whose document downloads GeoSite.dat from `origin`.
std::string download_document(const FileOrigin &origin, const std::string &extra = {}) {
    return "mixed-port: $MIXED\n" + groups("B") + extra + "geox-url:\n  geosite: \"" +
           origin.url("/geosite.dat") + "\"\nrules:\n  - GEOSITE,suffixes,B\n";
}

std::size_t log_lines_with(const CoreHarness &core, const std::string &part) {
    std::string log = read_text(core.dir().path() / "clash.log");
    std::size_t count = 0;
    for (auto pos = log.find(part); pos != std::string::npos; pos = log.find(part, pos + 1))
        ++count;
    return count;
}

bool only_config_and_log(const fs::path &dir) {
    for (const auto &e : fs::directory_iterator(dir)) {
        auto name = e.path().filename().string();
        if (name != "config.yaml" && name != "clash.log")
            return false;
    }
    return true;
}

TEST(GeoDataDownloads, MissingFilesAreFetchedAtStartAndRead) {
    FileOrigin origin;
    origin.set("/geosite.dat", geosite_file(kSites));
    origin.set("/geoip.dat", geoip_file({{"cn", {{{1, 2, 0, 0}, 16}}}}));
    struct Case {
        const char *name;
        std::string document;
        const char *file;
        std::function<std::string(const Runtime &)> route;
    };
    auto by_name = [](const Runtime &rt) { return route_target(rt, "example.com"); };
    const std::vector<Case> cases = {
        {"GeoSite.dat", download_document(origin), "GeoSite.dat", by_name},
        {"a path of the document in a new folder",
         download_document(origin, "geosite: data/sites.dat\n"), "data/sites.dat", by_name},
        {"GeoIP.dat in geodata mode",
         "mixed-port: $MIXED\n" + groups("B") + "geodata-mode: true\ngeox-url: {geoip: \"" +
             origin.url("/geoip.dat") + "\"}\nrules: ['GEOIP,CN,B']\n",
         "GeoIP.dat", [](const Runtime &rt) { return route_address(rt, "1.2.3.4"); }},
    };
    for (const auto &c : cases) {
        CoreHarness core(c.document);
        EXPECT_TRUE(eventually([&] { return c.route(*core.service().runtime()) == "B"; }))
            << c.name;
        EXPECT_TRUE(fs::exists(core.dir().path() / c.file)) << c.name;
    }
    EXPECT_EQ(origin.requests(), 3);
}

TEST(GeoDataDownloads, TheDelayServiceNeitherReadsNorFetches) {
    FileOrigin origin;
    origin.set("/geosite.dat", geosite_file(kSites));
    CoreHarness delay(download_document(origin), /*delay_service=*/true);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(origin.requests(), 0);
    EXPECT_EQ(read_text(delay.dir().path() / "clash-delay.log").find("GeoSite.dat"),
              std::string::npos);
    EXPECT_EQ(delay.service().runtime()->rules().rules().size(), 1u);
}

TEST(GeoDataDownloads, FailuresLeaveTheRulesInertAndTheStartGoesOn) {
    std::string good = geosite_file(kSites);
    struct Case {
        const char *name;
        std::function<void(FileOrigin &)> serve;
    };
    const std::vector<Case> cases = {
        {"not found", [](FileOrigin &) {}},
        {"cut short",
         [&](FileOrigin &o) {
             o.raw("/geosite.dat", "HTTP/1.1 200 OK\r\nContent-Length: " +
                                       std::to_string(good.size()) + "\r\n\r\n" +
                                       good.substr(0, good.size() / 2));
         }},
        {"garbage", [](FileOrigin &o) { o.set("/geosite.dat", "<html>try again later</html>"); }},
        {"server error", [](FileOrigin &o) { o.fail_with(503); }},
    };
    for (const auto &c : cases) {
        FileOrigin origin;
        c.serve(origin);
        CoreHarness core(download_document(origin));
        EXPECT_TRUE(eventually([&] {
            return log_lines_with(core, "GeoSite.dat could not be downloaded") == 1;
        })) << c.name;
        EXPECT_TRUE(only_config_and_log(core.dir().path())) << c.name; // no temporary left
        EXPECT_EQ(route_target(*core.service().runtime(), "example.com"), "DIRECT") << c.name;
        EXPECT_EQ(core.api("GET", "/version").status, 200) << c.name;
    }
}

TEST(GeoDataDownloads, OversizedAndPlainHttpElsewhereAreRefused) {
    TempDir dir;
    auto file = dir.write("GeoSite.dat", "old");
    FileOrigin origin;
    origin.set("/geosite.dat", geosite_file(kSites));
    HostResolver resolver;
    DialContext ctx{resolver};
    GeoDataDownload big{origin.url("/geosite.dat"), file, nullptr, 16};
    EXPECT_THROW(run_awaitable(fetch_geodata(big, ctx)), std::runtime_error);
    GeoDataDownload remote{"http://example.invalid/geosite.dat", file, nullptr};
    try {
        run_awaitable(fetch_geodata(remote, ctx));
        ADD_FAILURE() << "plain http to another machine was fetched";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("https"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_text(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(GeoDataDownloads, AutoUpdateRefreshesAFileOlderThanTheInterval) {
    FileOrigin origin;
    origin.set("/geosite.dat", geosite_file(kSites));
    TempDir dir;
    std::string text = download_document(origin, "geo-auto-update: true\ngeo-update-interval: 1\n");
    text.replace(text.find("$MIXED"), 6, std::to_string(free_port()));
    dir.write("config.yaml", text);
    // In place but two hours old, and without the name the rule looks for.
    auto stale = dir.write("GeoSite.dat",
                           geosite_file({{"suffixes", {{Suffix, "elsewhere.test", {}}}}}));
    fs::last_write_time(stale, fs::file_time_type::clock::now() - 2h);
    CoreOptions options;
    options.work_dir = dir.path();
    options.config_file = "config.yaml";
    options.log_file = "clash.log";
    options.api_listen = "127.0.0.1:0";
    CoreService service(options);
    service.start(Controller::make);
    EXPECT_EQ(route_target(*service.runtime(), "elsewhere.test"), "B"); // the old file serves
    EXPECT_TRUE(eventually([&] { return route_target(*service.runtime(), "example.com") == "B"; }));
    EXPECT_EQ(origin.requests(), 1);
    service.stop();
}

TEST(GeoDataDownloads, ControllerUpdateReplacesTheFilesAndReloads) {
    FileOrigin origin;
    origin.set("/geosite.dat", geosite_file({{"suffixes", {{Suffix, "elsewhere.test", {}}}}}));
    CoreHarness core(download_document(origin));
    ASSERT_TRUE(eventually([&] { return route_target(*core.service().runtime(), "elsewhere.test") == "B"; }));
    EXPECT_EQ(core.api("PATCH", "/configs", R"({"mode":"global"})").status, 204);

    origin.set("/geosite.dat", geosite_file(kSites));
    EXPECT_EQ(core.api("POST", "/configs/geo").status, 204);
    auto rt = core.service().runtime();
    EXPECT_EQ(rt->mode(), Mode::Global); // the reload keeps what the user changed
    rt->set_mode(Mode::Rule);
    EXPECT_EQ(route_target(*rt, "example.com"), "B");

    origin.set("/geosite.dat", "garbage");
    auto failed = core.api("POST", "/configs/geo");
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(failed.body.find("GeoSite.dat could not be downloaded"), std::string::npos);
    EXPECT_EQ(route_target(*core.service().runtime(), "example.com"), "B"); // file kept
}

TEST(GeoDataDownloads, ControllerUpdateWithoutUrlsSaysSo) {
    CoreHarness core("mixed-port: $MIXED\nrules: ['GEOSITE,cn,DIRECT']\n");
    auto reply = core.api("POST", "/configs/geo");
    EXPECT_EQ(reply.status, 500);
    EXPECT_NE(reply.body.find("geox-url"), std::string::npos);
}

// ---- the real-world documents ----

/// The first rule of each code of `type` in a document's main list: code (lower case) →
/// target, in the order they appear.
std::vector<std::pair<std::string, std::string>> first_rules_of(const Config &config,
                                                                 const std::string &type) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &line : config.rules) {
        auto parts = RuleParser::split(line.text);
        if (parts.size() < 3 || ascii_lower(parts[0]) != ascii_lower(type))
            continue;
        std::string code = ascii_lower(parts[1]);
        if (code == "lan")
            continue;
        if (std::none_of(out.begin(), out.end(), [&](const auto &e) { return e.first == code; }))
            out.emplace_back(code, parts[2]);
    }
    return out;
}

class GeoDataFixtures : public testing::TestWithParam<const char *> {};

// Each category a document's GEOSITE rules name (and, in geodata mode, each GEOIP code) gets a
// name (an address range) of its own in generated files; a request for it ends at the first
// rule naming that category, with that rule's target.
TEST_P(GeoDataFixtures, RouteEachCategoryAsTheRulesSay) {
    Config config = ConfigParser::parse_file(std::string(CORE_TEST_DATA) + "/" + GetParam());
    auto sites = first_rules_of(config, "GEOSITE");
    ASSERT_FALSE(sites.empty());
    TempDir dir;
    std::vector<GeoSiteCategory> categories;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        std::string host = "host.cat" + std::to_string(i) + ".geodata-test.invalid";
        categories.push_back({sites[i].first, {{Suffix, "cat" + std::to_string(i) + ".geodata-test.invalid", {}}}});
        // Rules before may want an address: one that no range of the documents covers.
        config.hosts.emplace_back(host, "198.51.100.7");
    }
    categories.push_back({"unrelated", {{Suffix, "unrelated.invalid", {}}}});
    const std::string site_file =
        config.geodata.geosite_path.empty() ? "GeoSite.dat" : config.geodata.geosite_path;
    dir.write(site_file, geosite_file(categories));
    auto addresses = config.geodata.dat_mode ? first_rules_of(config, "GEOIP")
                                             : std::vector<std::pair<std::string, std::string>>{};
    std::vector<GeoIpEntry> entries;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        entries.push_back({addresses[i].first, {{{203, 0, static_cast<std::uint8_t>(i), 0}, 24}}});
    if (!entries.empty())
        dir.write("GeoIP.dat", geoip_file(entries));

    Warnings warnings;
    auto rt = Runtime::build(config, dir.path(), warnings.log);
    EXPECT_EQ(warnings.count("GeoSite.dat"), 0u);
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const auto &[code, target] = sites[i];
        Metadata md;
        md.host = "host.cat" + std::to_string(i) + ".geodata-test.invalid";
        md.destination_port = 443;
        auto match = run_awaitable(rt->route(md)).match;
        if (!rt->find(target))
            continue; // a rule to a group the document never wrote never matches
        EXPECT_EQ(match.rule, "GeoSite") << GetParam() << ": " << code;
        EXPECT_EQ(ascii_lower(match.rule_payload), code) << GetParam();
        EXPECT_EQ(match.target, target) << GetParam() << ": " << code;
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto &[code, target] = addresses[i];
        Metadata md;
        md.destination_ip = asio::ip::make_address("203.0." + std::to_string(i) + ".9");
        md.destination_port = 443;
        auto match = run_awaitable(rt->route(md)).match;
        EXPECT_EQ(match.rule, "GeoIP") << GetParam() << ": " << code;
        EXPECT_EQ(match.target, target) << GetParam() << ": " << code;
    }
}

INSTANTIATE_TEST_SUITE_P(RealWorld, GeoDataFixtures,
                         testing::Values("metacubex-wiki-example-geox.yaml", "clash-rs-full.yaml"));

} // namespace
} // namespace core::test
