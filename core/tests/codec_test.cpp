/*
 * Unit tests for the parsers and encoders the core relies on: JSON, Base64, HTTP heads and URLs,
 * SOCKS addresses, CIDR ranges and sets, port ranges, listen addresses, integers, expected status
 * codes, regular expressions and member filters. Further tests cover logger files, private file
 * permissions, process lookup for loopback clients and TaskJoin. Most tests run a table of cases
 * in a loop and stream the input alongside each expectation, so a failure names its case. File
 * tests work inside test::TempDir, and the process and TaskJoin tests run a real io_context.
 */
#include <gtest/gtest.h>

#include "api/http_types.h"
#include "common/base64.h"
#include "common/cidr.h"
#include "common/json.h"
#include "common/parse_int.h"
#include "common/private_file.h"
#include "common/regex.h"
#include "common/task_join.h"
#include "config/expected_status.h"
#include "outbound/member_filter.h"
#include "rules/port_rule.h"
#include "rules/process_finder.h"
#include "service/core_service.h"
#include "test_support.h"
#include "transport/http_head.h"
#include "transport/http_url.h"
#include "transport/socks_address.h"

#include <climits>
#include <functional>
#include <fstream>

namespace core {
namespace {

TEST(Json, RoundTripsUnicodeAndEscapes) {
    auto v = json::parse(
        R"({"name":"🚀 \u8282\u70b9 \ud83d\ude80","n":-12.5,"ok":true,"list":[1,null,"a\"b\n"]})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->find("name")->as_string(), "🚀 节点 🚀");
    EXPECT_EQ(v->find("n")->as_number(), -12.5);
    EXPECT_EQ(v->dump(), R"({"name":"🚀 节点 🚀","n":-12.5,"ok":true,"list":[1,null,"a\"b\n"]})");
}

TEST(Json, RejectsMalformedInput) {
    // Each entry breaks one rule: empty input, an unclosed object, a missing value, a trailing
    // comma, a missing colon, an unknown escape, a bad number, a second value, and a raw control
    // byte in a string.
    for (const char *bad :
         {"", "{", "{\"a\":}", "[1,]", "{\"a\" 1}", "\"\\x\"", "01x", "[1] 2", "\"ctrl\x01\""}) {
        EXPECT_FALSE(json::parse(bad)) << bad;
    }
    // Two hundred nested arrays exceed the depth bound, so even a balanced document fails.
    std::string deep(200, '[');
    EXPECT_FALSE(json::parse(deep + std::string(200, ']'))); // nesting is bounded
}

TEST(Base64, EncodesAndDecodes) {
    EXPECT_EQ(base64_encode("user:pass"), "dXNlcjpwYXNz");
    EXPECT_EQ(base64_encode("ab"), "YWI=");
    EXPECT_EQ(base64_decode("YWI="), "ab");
    // Padding in the middle and a length that is not a multiple of four are both refused.
    EXPECT_FALSE(base64_decode("YW=I"));
    EXPECT_FALSE(base64_decode("abc"));
}

TEST(HttpHead, ParsesFieldsAndTokens) {
    auto h = HttpHead::parse("GET http://x/ HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, "
                             "Upgrade\r\nproxy-authorization:  Basic abc \r\n\r\n");
    ASSERT_TRUE(h);
    // Header names match regardless of case and values lose surrounding spaces; has_token finds
    // upgrade among the comma-separated Connection tokens.
    EXPECT_EQ(h->get("Proxy-Authorization"), "Basic abc");
    EXPECT_TRUE(h->has_token("connection", "upgrade"));
    h->remove("proxy-authorization");
    EXPECT_FALSE(h->has("Proxy-Authorization"));
    // A single header line without a colon makes the whole head fail.
    EXPECT_FALSE(HttpHead::parse("GET / HTTP/1.1\r\nno colon here\r\n\r\n"));
}

TEST(SocksAddress, EncodesEachKindAndRejectsTruncation) {
    struct Case {
        std::string host;
        std::uint8_t atyp;
        std::size_t size;
    } cases[] = {{"1.2.3.4", 1, 7}, {"::1", 4, 19}, {"例子.测试", 3, 2 + 13 + 2}};
    for (const auto &c : cases) {
        auto bytes = SocksAddress{c.host, 443}.encode();
        EXPECT_EQ(bytes[0], c.atyp);
        EXPECT_EQ(bytes.size(), c.size);
        std::size_t used = 0;
        auto back = SocksAddress::decode(bytes.data(), bytes.size(), used);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->host, c.host);
        EXPECT_EQ(back->port, 443);
        // One byte short, the decoder refuses instead of reading past the buffer.
        EXPECT_FALSE(SocksAddress::decode(bytes.data(), bytes.size() - 1, used));
    }
    // A name longer than the length byte allows is cut to 255: the longest encoding there is.
    auto longest = SocksAddress{std::string(300, 'a'), 443}.encode();
    EXPECT_EQ(longest.size(), SocksAddress::max_encoded_size);
    EXPECT_EQ(longest[1], 255);
}

TEST(Cidr, MatchesPrefixes) {
    auto v4 = Cidr::parse("10.0.0.0/8");
    ASSERT_TRUE(v4);
    EXPECT_TRUE(v4->contains(asio::ip::make_address("10.255.1.1")));
    EXPECT_FALSE(v4->contains(asio::ip::make_address("11.0.0.1")));
    // An IPv6 address is never inside an IPv4 range.
    EXPECT_FALSE(v4->contains(asio::ip::make_address("::a00:1")));
    EXPECT_TRUE(Cidr::parse("0.0.0.0/0")->contains(asio::ip::make_address("8.8.8.8")));
    EXPECT_TRUE(Cidr::parse("2001:db8::/33")->contains(asio::ip::make_address("2001:db8::5")));
    // An IPv4 prefix above 32, or one that is not a number, fails to parse.
    EXPECT_FALSE(Cidr::parse("10.0.0.0/33"));
    EXPECT_FALSE(Cidr::parse("10.0.0.0/x"));
    // Host bits in the written address do not narrow the range.
    EXPECT_TRUE(Cidr::parse("10.1.2.3/16")->contains(asio::ip::make_address("10.1.200.9")));
    // An IPv4 address is matched against the IPv4-mapped IPv6 range.
    EXPECT_TRUE(Cidr::parse("::ffff:0:0/96")->contains(asio::ip::make_address("1.2.3.4")));
}

TEST(CidrSet, FindsAnAddressAmongOverlappingAndNestedRanges) {
    std::vector<Cidr> ranges;
    for (const char *r :
         {"10.0.0.0/8", "10.20.0.0/16", "10.255.255.255/32", "11.0.0.0/16", "11.0.128.0/17",
          "11.1.0.0/16", "192.168.1.7", "2001:db8::/32", "2001:db8:ffff::/48", "fe80::/10"})
        ranges.push_back(*Cidr::parse(r));
    CidrSet set(ranges);
    struct Case {
        const char *address;
        bool inside;
    } cases[] = {
        {"10.0.0.0", true},         {"10.20.3.4", true},
        {"10.255.255.255", true},   {"9.255.255.255", false},
        {"11.0.200.1", true},       {"11.1.255.255", true},
        {"11.2.0.0", false},        {"192.168.1.7", true},
        {"192.168.1.8", false},     {"192.168.1.6", false},
        {"2001:db8:ffff::1", true}, {"2001:db9::", false},
        {"fe80::1", true},          {"::", false},
        {"::ffff:10.1.1.1", true},  {"255.255.255.255", false},
    };
    for (const auto &c : cases) {
        auto ip = asio::ip::make_address(c.address);
        EXPECT_EQ(set.contains(ip), c.inside) << c.address;
        // The set must agree with trying every range.
        bool any = false;
        for (const auto &r : ranges)
            any = any || r.contains(ip);
        EXPECT_EQ(any, c.inside) << c.address;
    }
    EXPECT_FALSE(CidrSet().contains(asio::ip::make_address("10.0.0.1")));
}

TEST(PortRanges, ParsesListsAndRanges) {
    // Ranges are separated by slashes; a reversed range, a port above 65535 and empty text all
    // fail.
    auto r = PortRule::parse_ranges("80/443/1000-2000");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[2], std::make_pair(1000, 2000));
    EXPECT_FALSE(PortRule::parse_ranges("2000-1000"));
    EXPECT_FALSE(PortRule::parse_ranges("70000"));
    EXPECT_FALSE(PortRule::parse_ranges(""));
}

TEST(Addresses, ListenAndPercentDecoding) {
    EXPECT_EQ(parse_listen_address("127.0.0.1:9090")->port(), 9090);
    // An empty host listens on all IPv4 interfaces, and brackets are stripped from an IPv6 host.
    EXPECT_EQ(parse_listen_address(":9090")->address().to_string(), "0.0.0.0");
    EXPECT_EQ(parse_listen_address("[::1]:6540")->address().to_string(), "::1");
    EXPECT_FALSE(parse_listen_address("127.0.0.1"));
    EXPECT_FALSE(parse_listen_address("127.0.0.1:99999"));
    EXPECT_EQ(percent_decode("%F0%9F%9A%80%20Proxy"), "🚀 Proxy");
    // A truncated escape stays as written, and + becomes a space only when the second argument
    // asks for it.
    EXPECT_EQ(percent_decode("a+b%2"), "a+b%2");
    EXPECT_EQ(percent_decode("a+b", true), "a b");
}

} // namespace
} // namespace core

namespace core {
namespace {

TEST(LoggerFile, HonoursLevelAndRotatesPastTheLimit) {
    test::TempDir dir;
    auto file = dir.path() / "clash.log";
    {
        // A 4096-byte limit filled by 200 error lines forces at least one rotation into the .1
        // file.
        Logger log(file, 4096);
        log.set_level(LogLevel::Warning);
        log.info("hidden");
        // The warning is written before the filler, so after rotation it sits in the .1 file,
        // where its embedded newline must not start a line.
        log.warn("shown\nforged line");
        for (int i = 0; i < 200; ++i)
            log.error("filler line number " + std::to_string(i));
    }
    EXPECT_LE(std::filesystem::file_size(file), 4096u);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "clash.log.1"));
    std::ifstream in(file);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        // Each line in the current file starts with the time field, and the info line is absent
        // because the level is Warning.
        EXPECT_EQ(line.rfind("time=\"", 0), 0u) << line;
        EXPECT_EQ(line.find("hidden"), std::string::npos);
    }
    EXPECT_GT(lines, 0);
    std::ifstream old(dir.path() / "clash.log.1");
    std::string all((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find("\nforged line"), std::string::npos); // one event, one line
}

// clash.log stays UTF-8 whatever a client sent: what cannot be printed is written as \xNN.
TEST(LoggerFile, BytesThatDoNotPrintAreEscaped) {
    struct Case {
        const char *what;
        std::string message, written;
    } cases[] = {
        {"UTF-8 names pass", "名字.test 🚀", "名字.test 🚀"},
        {"tab passes", "a\tb", "a\tb"},
        {"control byte", std::string("a\x01z"), "a\\x01z"},
        {"escape sequence", "\x1b[31mred", "\\x1b[31mred"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"no UTF-8 lead byte", "bad\xff", "bad\\xff"},
        {"stray continuation", "\x80x", "\\x80x"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"cut off at the end", "cut \xe5\x90", "cut \\xe5\\x90"},
    };
    // Valid UTF-8 and tabs pass. Control bytes, DEL and malformed UTF-8 (stray, overlong,
    // surrogate, beyond the Unicode range, truncated) are written byte by byte as \xNN.
    test::TempDir dir;
    auto file = dir.path() / "clash.log";
    {
        Logger log(file);
        for (const auto &c : cases)
            log.warn(c.message);
    }
    std::ifstream in(file);
    std::string line;
    for (const auto &c : cases) {
        ASSERT_TRUE(std::getline(in, line)) << c.what;
        auto msg = line.find("msg=\"");
        ASSERT_NE(msg, std::string::npos) << line;
        // The offsets skip the five characters of msg=" and drop the closing quote, leaving only
        // the escaped message.
        EXPECT_EQ(line.substr(msg + 5, line.size() - msg - 6), c.written) << c.what;
    }
}

// Provider documents hold proxy passwords and logs name every destination: owner only, even
// where the file existed before with wider rights.
TEST(PrivateFiles, AreReadableByTheirOwnerOnly) {
    namespace fs = std::filesystem;
    const auto mode = [](const fs::path &path) {
        return fs::status(path).permissions() & fs::perms::all;
    };
    test::TempDir dir;
    struct Case {
        const char *what;
        bool existed;
        std::function<void(const fs::path &)> write;
    } cases[] = {
        {"a new document", false, [](const fs::path &p) { write_private_file(p, "proxies: []\n"); }},
        {"a document replacing a world-readable one", true,
         [](const fs::path &p) { write_private_file(p, "proxies: []\n"); }},
        {"a new log", false, [](const fs::path &p) { Logger(p).warn("line"); }},
        {"a log that was world-readable", true, [](const fs::path &p) { Logger(p).warn("line"); }},
    };
    int n = 0;
    for (const auto &c : cases) {
        const fs::path path = dir.path() / ("file" + std::to_string(n++));
        if (c.existed) {
            std::ofstream(path) << "old\n";
            // The earlier file is made readable by group and others, so the test shows that
            // writing narrows existing rights.
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read);
        }
        c.write(path);
        // Documents and logs alike end with read and write for the owner alone.
        EXPECT_EQ(mode(path), fs::perms::owner_read | fs::perms::owner_write) << c.what;
    }
    // A document is whole: the temporary it was written to is gone.
    for (const auto &entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    // A path below a regular file cannot be created, and the failure surfaces as
    // std::runtime_error.
    EXPECT_THROW(write_private_file(dir.path() / "file0" / "below-a-file", "x"), std::runtime_error);
}

TEST(LoggerFile, EnabledFollowsTheLevelAndTheSubscribers) {
    // Callers skip building lines nobody reads: a subscriber below the file level still gets them.
    Logger log;
    log.set_level(LogLevel::Warning);
    EXPECT_FALSE(log.enabled(LogLevel::Info));
    EXPECT_TRUE(log.enabled(LogLevel::Error));
    // A Debug subscriber enables Debug although the file level is Warning; after unsubscribing,
    // the file level alone decides again.
    int id = log.subscribe(LogLevel::Debug, [](LogLevel, const std::string &) {});
    EXPECT_TRUE(log.enabled(LogLevel::Debug));
    log.unsubscribe(id);
    EXPECT_FALSE(log.enabled(LogLevel::Info));
    log.set_level(LogLevel::Silent);
    EXPECT_FALSE(log.enabled(LogLevel::Error));
}

// The expressions subscriptions write for their region groups: inline flags inside a group,
// look-ahead, CJK and emoji names, names that are not valid UTF-8.
TEST(Regex, MatchesTheDialectDocumentsUse) {
    // A region word must appear somewhere ahead, and then no character of the excluded group may
    // occur anywhere in the name.
    const std::string hk = "(?=.*(港|HK|香港|(?i)Hong))^((?!(台|日|韩|新|美)).)*$";
    struct Case {
        std::string pattern, text;
        bool match;
    } cases[] = {
        {"(?i)港|hk|hongkong|hong kong", "🇭🇰 HK 01", true},
        {"(?i)港|hk|hongkong|hong kong", "Hong Kong IPLC", true},
        {"(?i)港|hk|hongkong|hong kong", "🇯🇵 Tokyo", false},
        {hk, "🇭🇰 香港 01", true},
        {hk, "hong kong", true},
        {hk, "hk 01", false}, // (?i) reaches only what follows it inside its group
        {hk, "HK 01", true},
        {hk, "香港-台湾 IPLC", false},
        {"^(?!.*(?:🇭🇰|港|hk)).*", "🇺🇸 US 01", true},
        {"^(?!.*(?:🇭🇰|港|hk)).*", "🇭🇰 01", false},
        {"^.{3}$", "港台日", true}, // characters, not bytes
        {"^[港台]$", "台", true},
        {"(?i)straße", "STRASSE", false},
        {"(?i)ДОМ", "дом 1", true},  // case folding beyond ASCII
        {"HK", "\xff\xfe HK", true}, // invalid UTF-8 before the match
        {"\\d+倍", "IPLC 2倍", true},
        {"^re[0-9]+\\.test$", "re42.test", true},
    };
    // Case-insensitive matching folds single characters but does not expand ß to SS.
    for (const auto &c : cases)
        EXPECT_EQ(Regex(c.pattern).search(c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(Regex, ReplacesEveryMatchAndReportsBadExpressions) {
    struct Case {
        const char *pattern, *text, *replacement, *out;
    } cases[] = {
        {"IPLC-(.*?)倍", "IPLC-香港 2倍", "iplc x $1", "iplc x 香港 2"},
        {"(\\d)", "a1b2", "<${1}>", "a<1>b<2>"},
        {"x", "axbx", "$$", "a$b$"},
        {"(a)|(b)", "ab", "[$2]", "[][b]"},         // a group that did not take part is empty
        {"k", "kkkk", "0123456789abcdef0123456789", // longer than the first buffer
         "0123456789abcdef01234567890123456789abcdef01234567890123456789abcdef0123456789"
         "0123456789abcdef0123456789"},
        {"nothing", "same", "x", "same"},
        {"a", "a", "$", "a"}, // malformed replacement: left as it was
    };
    // $1 and ${1} insert a group, $$ inserts a dollar, a group that took no part inserts nothing,
    // and a lone $ leaves the text unchanged; the long replacement outgrows the first buffer.
    for (const auto &c : cases)
        EXPECT_EQ(Regex(c.pattern).replace_all(c.text, c.replacement), c.out) << c.pattern;

    // Each bad pattern, including a duplicate group name and a byte that is not UTF-8, must throw
    // std::invalid_argument whose message gives the offset.
    for (const char *bad : {"(", "[a-", "a{2,1}", "(?<n>a)(?<n>b)", "\xff"}) {
        try {
            Regex r{bad};
            ADD_FAILURE() << bad << " compiled";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find("at offset"), std::string::npos) << e.what();
        }
    }
}

TEST(MemberFilter, NamesAndTypes) {
    // Backticks separate alternative name filters, the second argument excludes names matching
    // IPLC, and the third lists excluded types split by |, with ss standing for Shadowsocks,
    // surrounding spaces ignored and case disregarded.
    MemberFilter f("(?i)hk`^JP", "IPLC", "ss|Http| Direct ");
    struct Case {
        const char *name, *type;
        bool kept;
    } cases[] = {
        {"hk 01", "Socks5", true},       {"JP 01", "Socks5", true},
        {"Tokyo JP", "Socks5", false},   {"HK IPLC", "Socks5", false},
        {"HK 02", "Shadowsocks", false}, {"HK 03", "Http", false},
        {"HK 04", "Direct", false},      {"HK 05", "Trojan", true},
    };
    // Tokyo JP fails because ^JP anchors at the start, and HK IPLC matches a filter but is
    // excluded.
    for (const auto &c : cases)
        EXPECT_EQ(f.keeps(c.name, c.type), c.kept) << c.name << " " << c.type;
    EXPECT_TRUE(MemberFilter().keeps("anything", "Shadowsocks"));
    EXPECT_TRUE(MemberFilter("", "", "").empty());
    EXPECT_FALSE(MemberFilter("", "", "shadowsocks").keeps("a", "Shadowsocks"));
    try {
        // The error names the failing piece after the backtick split, not the whole filter text.
        MemberFilter("ok`(", "", "");
        ADD_FAILURE() << "a bad expression compiled";
    } catch (const std::invalid_argument &e) {
        EXPECT_NE(std::string(e.what()).find("filter '(' is not a valid regular expression"),
                  std::string::npos)
            << e.what();
    }
}

TEST(ExpectedStatus, CodesAndRanges) {
    struct Case {
        const char *text;
        std::vector<int> accepted, refused;
    } cases[] = {
        {"", {100, 204, 599}, {}},
        {"*", {200, 404}, {}},
        {"204", {204}, {200, 205}},
        {"200/204", {200, 204}, {201, 304}},
        {"200-299/304", {200, 250, 299, 304}, {199, 300, 404}},
    };
    // Empty text and * accept every code; slashes separate items and a dash forms a range.
    for (const auto &c : cases) {
        auto parsed = ExpectedStatus::parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        for (int code : c.accepted)
            EXPECT_TRUE(parsed->accepts(code)) << c.text << " " << code;
        for (int code : c.refused)
            EXPECT_FALSE(parsed->accepts(code)) << c.text << " " << code;
    }
    // Refused inputs: non-digits, an empty item, a reversed range, a two-digit code, a code above
    // 599, an open range and a space as separator.
    for (const char *bad : {"2xx", "/204", "299-200", "20", "600", "204-", "200 204"})
        EXPECT_FALSE(ExpectedStatus::parse(bad)) << bad;
}

TEST(ProcessFinder, FindsTheOwnerOfALoopbackClient) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    // Client and server both live in this process, so the owner found must be the test binary
    // itself.
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    // With the port the client reached, the kernel is asked for that one connection; without
    // it, for every socket on the client's port.
    for (std::uint16_t inbound_port : {acceptor.local_endpoint().port(), std::uint16_t(0)}) {
        Metadata md;
        md.source_ip = client.local_endpoint().address();
        md.source_port = client.local_endpoint().port();
        md.inbound_port = inbound_port;
        EXPECT_EQ(ProcessFinder::find(md), self) << inbound_port;
    }
    Metadata nobody;
    nobody.source_ip = asio::ip::make_address("127.0.0.1");
    // No socket here uses source port 1, so no process is found.
    nobody.source_port = 1;
    EXPECT_EQ(ProcessFinder::find(nobody), "");
    nobody.source_ip = asio::ip::make_address("192.0.2.1");
    nobody.source_port = client.local_endpoint().port();
    EXPECT_EQ(ProcessFinder::find(nobody), "") << "a remote client has no process here";
}

TEST(ParseInt, TakesTheWholeTextInRangeOrNothing) {
    struct Case {
        std::string_view text;
        int min, max;
        std::optional<int> want;
    };
    const Case cases[] = {
        {"0", 0, 65535, 0},
        {"65535", 0, 65535, 65535},
        {"65536", 0, 65535, std::nullopt}, // above the range
        {"-1", 0, 65535, std::nullopt},    // below it
        {"-40", -100, 100, -40},
        {"", 0, 10, std::nullopt},
        {" 8", 0, 10, std::nullopt},
        {"8 ", 0, 10, std::nullopt},
        {"+8", 0, 10, std::nullopt},
        {"8080abc", 0, 65535, std::nullopt},
        {"99999999999", INT_MIN, INT_MAX, std::nullopt}, // does not fit the type
    };
    // The whole text must be a decimal integer within [min, max]: no spaces, no plus sign, no
    // trailing characters, and overflow fails instead of wrapping.
    for (const auto &c : cases)
        EXPECT_EQ(parse_int(c.text, c.min, c.max), c.want) << "'" << c.text << "'";
    EXPECT_EQ(parse_int<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_FALSE(parse_int<std::uint64_t>("-1")); // never wraps round to a huge length
    EXPECT_EQ(parse_hex<unsigned>("1aF"), 0x1afu);
    // Hex digits of either case are accepted, but neither a 0x prefix nor a sign.
    EXPECT_FALSE(parse_hex<unsigned>("0x1a"));
    EXPECT_FALSE(parse_hex<unsigned>("-1"));
}

TEST(HttpHead, StatusCodesChunkSizesAndUrls) {
    EXPECT_EQ(http_status_code("HTTP/1.1 204 No Content"), 204);
    EXPECT_EQ(http_status_code("HTTP/1.0 302"), 302);
    EXPECT_EQ(http_status_code("HTTP/1.1 2x4 Odd"), 0);
    // A status must be exactly three digits; anything else yields 0.
    EXPECT_EQ(http_status_code("HTTP/1.1 20"), 0);

    EXPECT_EQ(chunk_size("1a\r\n"), 0x1au);
    // Chunk extensions after ; are ignored, while an empty size line, non-hex text and a sign are
    // refused.
    EXPECT_EQ(chunk_size("1A;name=value\r\n"), 0x1au);
    EXPECT_EQ(chunk_size("0"), 0u);
    EXPECT_FALSE(chunk_size("\r\n"));
    EXPECT_FALSE(chunk_size("zz\r\n"));
    EXPECT_FALSE(chunk_size("-1\r\n"));

    auto url = parse_http_url("https://[::1]:8443/generate_204?x=1");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->https);
    EXPECT_EQ(url->host, "::1");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/generate_204?x=1");
    // http without a port defaults to 80.
    EXPECT_EQ(parse_http_url("http://example.com")->port, 80);
    // Refused: port 0, ports above 65535, non-numeric or empty ports, other schemes and an empty
    // host.
    for (const char *bad : {"http://h:0/", "http://h:65536/", "http://h:80x/", "http://h:/",
                            "http://[::1]:x/", "ftp://h/", "http:///path"})
        EXPECT_FALSE(parse_http_url(bad)) << bad;
}

TEST(TaskJoin, LogsWhatATaskThrowsAndStillWaitsForTheOthers) {
    asio::io_context io;
    Logger log;
    std::vector<std::string> lines;
    log.subscribe(LogLevel::Debug,
                  [&](LogLevel, const std::string &line) { lines.push_back(line); });
    bool slow_ended = false, early = true, joined = false;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            // TaskJoin logs each child's exception with the given prefix instead of failing the
            // parent coroutine.
            TaskJoin join(co_await asio::this_coro::executor, log, "probe stopped: ");
            join.spawn([]() -> awaitable<void> {
                throw std::runtime_error("boom");
                co_return;
            });
            join.spawn([&]() -> awaitable<void> {
                asio::steady_timer t(co_await asio::this_coro::executor,
                                     std::chrono::milliseconds(50));
                co_await t.async_wait(use_awaitable);
                slow_ended = true;
            });
            join.spawn([]() -> awaitable<void> {
                // A thrown value that is not a std::exception is logged as unknown exception.
                throw 42;
                co_return;
            });
            // After 1 ms the 50 ms task is still running, so wait_for gives false; wait then
            // returns only after all three children end.
            early = co_await join.wait_for(std::chrono::milliseconds(1));
            co_await join.wait();
            joined = true;
        },
        [](std::exception_ptr e) {
            if (e)
                std::rethrow_exception(e);
        });
    // Ten seconds bounds the run in case the join never completes.
    io.run_for(std::chrono::seconds(10));
    EXPECT_FALSE(early);
    EXPECT_TRUE(joined);
    EXPECT_TRUE(slow_ended);
    // Only the two failing tasks produce lines, each carrying the prefix.
    EXPECT_EQ(lines, (std::vector<std::string>{"probe stopped: boom",
                                               "probe stopped: unknown exception"}));
}

} // namespace
} // namespace core
