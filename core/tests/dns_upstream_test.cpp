// DNS messages and the servers the resolver asks: the codec on hand-made wire forms (good and
// malformed), upstream texts, a scripted UDP/TCP server that misbehaves on purpose, and real
// servers (dnsmasq for UDP and TCP, unbound for TLS and HTTPS) answering from local data only.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <sstream>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>

#include "dns/dns_message.h"
#include "dns/dns_upstream.h"
#include "test_support.h"
#include "transport/tcp_stream.h"

namespace core {
namespace {

using namespace std::chrono_literals;
using test::run_awaitable;
using Bytes = std::vector<std::uint8_t>;

// asio::ip::make_address throws on text that is not an address, so a mistyped literal in a test
// fails at once instead of producing an empty address.
asio::ip::address ip(const char *text) {
    return asio::ip::make_address(text);
}

// Takes plain ints so a wire form can mix characters, small numbers and shifted values in one
// list; each value keeps only its low 8 bits, so 0x1234 >> 8 becomes 0x12 while 0x1234 itself
// would become 0x34.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The left operand is taken by value, so a chain like header(...) + name + type appends each piece
// onto one growing copy and leaves the named constants untouched.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// A header: id 0x1234, the given flags and counts.
Bytes header(int flags, int qd, int an = 0, int ns = 0, int ar = 0) {
    // Each count is written as a zero high byte and the given low byte, so counts above 255 cannot
    // be expressed; header(0x8180, 1, 2) gives 12 34 81 80 00 01 00 02 00 00 00 00.
    return bytes({0x12, 0x34, flags >> 8, flags & 0xff, 0, qd, 0, an, 0, ns, 0, ar});
}

/// "example.com" at offset 12 of a message: 13 bytes, then the question's type and class.
const Bytes kExampleName = bytes({7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0});
// Type 1 (A) and class 1 (IN), each a big-endian 16-bit number.
const Bytes kTypeAClassIn = bytes({0, 1, 0, 1});

// ---------------------------------------------------------------------------------------
// The codec

TEST(DnsMessage, ParsesAnswersWithCompressedNamesAndWritesThemBack) {
    // www.Example.COM CNAME example.com; example.com A 93.184.216.34; the names compressed
    // against the question, upper case in the question.
    Bytes wire = header(0x8180, 1, 2) +
                 bytes({3, 'w', 'w', 'w', 7, 'E', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'C', 'O',
                        'M', 0}) +
                 kTypeAClassIn +
                 bytes({0xC0, 12, 0, 5, 0, 1, 0, 0, 0x0e, 0x10, 0, 2, 0xC0, 16}) + // CNAME
                 bytes({0xC0, 16, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 93, 184, 216, 34});
    // The question name sits at offsets 12 to 28 (17 bytes), its type and class at 29 to 32; the
    // first answer's pointer 0xC0 12 names the whole question, and the pointer 0xC0 16 skips the
    // 4-byte "www" label to reach "Example.COM".
    auto message = parse_dns_message(wire);
    EXPECT_EQ(message.id, 0x1234);
    EXPECT_TRUE(message.is_response());
    ASSERT_EQ(message.questions.size(), 1u);
    EXPECT_EQ(message.questions[0].name, "www.example.com");
    ASSERT_EQ(message.answers.size(), 2u);
    EXPECT_EQ(message.answers[0].name, "www.example.com");
    // The first answer's TTL bytes 0x00000e10 are 3600.
    EXPECT_EQ(message.answers[0].ttl, 3600u);
    // The CNAME's target is stored as a plain wire name, pointer resolved.
    EXPECT_EQ(message.answers[0].data,
              bytes({7, 'E', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'C', 'O', 'M', 0}));
    EXPECT_EQ(message.answers[1].name, "example.com");
    EXPECT_EQ(dns_answer_addresses(message), std::vector{ip("93.184.216.34")});
    // The smallest TTL among the answers: 3600 for the CNAME against 60 for the A record gives 60.
    EXPECT_EQ(dns_min_ttl(message), 60u);

    // Written out and read again, it is the same message; the answers' names point back at
    // the question's (the first answer starts after the 12-byte header and 21-byte question,
    // the second after the first's pointer, 10 bytes and 13 of plain CNAME data).
    auto again_wire = serialize_dns_message(message);
    // Indexes up to 59 are read below, so the size is checked first to keep a short output from
    // reading past the vector.
    ASSERT_GE(again_wire.size(), 60u);
    // 33 is the 12-byte header plus the 17-byte name plus 4 bytes of type and class, so the first
    // answer's owner name must come out as a pointer to offset 12.
    EXPECT_EQ(again_wire[33], 0xC0);
    EXPECT_EQ(again_wire[34], 12);
    // 58 is 33 plus the 2-byte pointer, the 10 fixed bytes of type, class, TTL and length, and the
    // 13 bytes of CNAME data written out plainly; the second owner name must point at offset 16,
    // the "example" label inside the question.
    EXPECT_EQ(again_wire[58], 0xC0);
    EXPECT_EQ(again_wire[59], 16);
    auto again = parse_dns_message(again_wire);
    EXPECT_EQ(again.questions[0].name, "www.example.com");
    EXPECT_EQ(again.answers[0].data, message.answers[0].data);
    EXPECT_EQ(again.answers[1].name, "example.com");
    EXPECT_EQ(dns_answer_addresses(again), std::vector{ip("93.184.216.34")});
}

TEST(DnsMessage, RoundTripsTheMessagesTheResolverMakes) {
    // The name is given with capitals and a trailing root dot; the round trip below expects it
    // back as plain "example.com".
    auto query = make_dns_query("Example.COM.", dns_type::AAAA, 0xbeef);
    EXPECT_TRUE(query.recursion_desired());
    EXPECT_FALSE(query.is_response());

    // make_dns_reply keeps the query's id, question and RD flag, and the checks further down show
    // it also sets QR and RA.
    auto reply = make_dns_reply(query, dns_rcode::NoError);
    reply.answers.push_back(make_address_record("example.com", ip("2001:db8::1"), 30));
    reply.answers.push_back(make_address_record("example.com", ip("192.0.2.7"), 20));
    // An EDNS OPT record reuses the record fields: 1232 in the class is the advertised payload
    // size, and 0x8000 in the TTL is the top flag bit with extended rcode and version both zero.
    DnsRecord opt; // EDNS: root name, class = payload size, TTL = extended flags
    opt.name = "";
    opt.type = dns_type::OPT;
    opt.rclass = 1232;
    opt.ttl = 0x8000;
    opt.data = bytes({0, 10, 0, 2, 0xab, 0xcd}); // a cookie-like option, kept as is
    reply.additional.push_back(opt);
    // An NXDOMAIN reply carries no records at all, which tests that empty sections survive the
    // round trip.
    auto nxdomain = make_dns_reply(query, dns_rcode::NXDomain);
    DnsRecord https_record; // a type the codec does not know: its data passes unchanged
    https_record.name = "example.com";
    https_record.type = dns_type::HTTPS;
    https_record.ttl = 5;
    https_record.data = bytes({0, 1, 0, 0, 1, 0, 3, 2, 'h', '2'});
    // No rcode given, so the reply is built with the default one.
    auto unknown = make_dns_reply(query);
    unknown.answers.push_back(https_record);

    // Each case holds a copy of its message, so the four messages above are compared against
    // exactly what was serialized.
    struct Case {
        const char *what;
        DnsMessage message;
    } cases[] = {{"query", query}, {"reply", reply}, {"nxdomain", nxdomain}, {"unknown", unknown}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Serialize and parse again; every field compared below must survive that trip unchanged,
        // including the OPT record's class and TTL and the unknown type's raw data.
        auto parsed = parse_dns_message(serialize_dns_message(c.message));
        EXPECT_EQ(parsed.id, c.message.id);
        EXPECT_EQ(parsed.flags, c.message.flags);
        ASSERT_EQ(parsed.questions.size(), 1u);
        EXPECT_EQ(parsed.questions[0].name, "example.com");
        EXPECT_EQ(parsed.questions[0].type, dns_type::AAAA);
        // ASSERT_EQ inside this lambda only returns from the lambda, so a size mismatch skips the
        // element comparison without reading out of range, and the loop still moves on to the next
        // case.
        auto same_records = [](const std::vector<DnsRecord> &a, const std::vector<DnsRecord> &b) {
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].name, b[i].name);
                EXPECT_EQ(a[i].type, b[i].type);
                EXPECT_EQ(a[i].rclass, b[i].rclass);
                EXPECT_EQ(a[i].ttl, b[i].ttl);
                EXPECT_EQ(a[i].data, b[i].data);
            }
        };
        same_records(parsed.answers, c.message.answers);
        same_records(parsed.additional, c.message.additional);
    }

    auto parsed_reply = parse_dns_message(serialize_dns_message(reply));
    EXPECT_TRUE(parsed_reply.is_response());
    EXPECT_TRUE(parsed_reply.recursion_desired());
    // 0x0080 is the RA bit of the flags word.
    EXPECT_EQ(parsed_reply.flags & 0x0080, 0x0080); // RA
    EXPECT_EQ(parse_dns_message(serialize_dns_message(nxdomain)).rcode(), dns_rcode::NXDomain);
    EXPECT_EQ(dns_answer_addresses(parsed_reply),
              (std::vector{ip("2001:db8::1"), ip("192.0.2.7")}));
    // The two address records carry 30 and 20, so the minimum is 20.
    EXPECT_EQ(dns_min_ttl(parsed_reply), 20u);
}

TEST(DnsMessage, NegativeAnswersLiveAsLongAsTheirSoaAllows) {
    // SOA data with compressed names (pointing at the question), MINIMUM 300.
    auto soa_answer = [](std::uint32_t soa_ttl) {
        // Flags 0x8183 mean a response with rcode 3 (NXDOMAIN); the counts give one question, no
        // answers and one authority record. The SOA's data length of 32 is the 5-byte "ns" name,
        // the 7-byte "host" name and five 32-bit numbers, the last of which, 0x0000012c, is the
        // MINIMUM of 300.
        return header(0x8183, 1, 0, 1) + kExampleName + kTypeAClassIn +
               bytes({0xC0, 12, 0, 6, 0, 1}) +
               bytes({int(soa_ttl >> 24), int(soa_ttl >> 16 & 0xff), int(soa_ttl >> 8 & 0xff),
                      int(soa_ttl & 0xff)}) +
               bytes({0, 32, 2, 'n', 's', 0xC0, 12, 4, 'h', 'o', 's', 't', 0xC0, 12}) +
               bytes({0, 0, 0, 1, 0, 0, 0x0e, 0x10, 0, 0, 0x07, 0x08, 0, 0x12, 0x75, 0x00, 0, 0,
                      0x01, 0x2c});
    };
    auto long_soa = parse_dns_message(soa_answer(3600));
    EXPECT_EQ(long_soa.rcode(), dns_rcode::NXDomain);
    // A negative answer lives for the smaller of the SOA record's own TTL and its MINIMUM field:
    // min(3600, 300) = 300 here, and min(60, 300) = 60 in the next line.
    EXPECT_EQ(dns_min_ttl(long_soa), 300u);
    EXPECT_EQ(dns_min_ttl(parse_dns_message(soa_answer(60))), 60u);
    // The SOA's names were made plain: the record reads the same in a message of its own.
    auto moved = make_dns_reply(make_dns_query("other.test", dns_type::A, 1));
    // In the new message offset 12 holds "other.test", so any pointer still inside the SOA data
    // would now name the wrong host; matching data after the round trip shows the parser expanded
    // those names when it read them.
    moved.authority = long_soa.authority;
    auto reparsed = parse_dns_message(serialize_dns_message(moved));
    EXPECT_EQ(reparsed.authority[0].data, long_soa.authority[0].data);
    EXPECT_EQ(dns_min_ttl(reparsed), 300u);
    // Nothing to go by: 0.
    EXPECT_EQ(dns_min_ttl(make_dns_reply(make_dns_query("x.test", dns_type::A, 1))), 0u);
}

TEST(DnsMessage, RejectsMalformedWireForms) {
    // A length byte of 64 followed by 65 'a' bytes: the label claims more than the 63 bytes a
    // plain label may hold.
    Bytes label64(1, 64);
    label64.resize(66, 'a');
    // Each label takes 64 bytes on the wire, so five of them plus the root byte make 321, past the
    // 255-byte limit on a whole name.
    Bytes long_name; // 5 labels of 63: 320 bytes
    for (int i = 0; i < 5; ++i) {
        long_name.push_back(63);
        long_name.insert(long_name.end(), 63, 'a');
    }
    long_name.push_back(0);
    // Each wire form must raise DnsFormatError. The pointer loop's owner starts at offset 29 with
    // label "a" and then points back to 29; the CNAME cases disagree with their declared lengths
    // of 2 and 14 against a 13-byte name; the SOA case has room for two root names but not its
    // five numbers; and "a.b" cannot be held in a dotted text name.
    struct Case {
        const char *what;
        Bytes wire;
    } cases[] = {
        {"empty", {}},
        {"truncated header", bytes({0x12, 0x34, 0x81, 0x80, 0, 1, 0, 0, 0})},
        {"question count past the end", header(0, 2) + kExampleName + kTypeAClassIn},
        {"question without type", header(0, 1) + kExampleName + bytes({0, 1})},
        {"name past the end", header(0, 1) + bytes({7, 'e', 'x', 'a'})},
        {"name without its end", header(0, 1) + bytes({3, 'c', 'o', 'm'})},
        {"pointer to itself", header(0, 1) + bytes({0xC0, 12, 0, 1, 0, 1})},
        {"pointer forward", header(0, 1) + bytes({0xC0, 14, 0, 1, 0, 1}) + kExampleName},
        {"pointer loop", header(0x8180, 1, 1) + kExampleName + kTypeAClassIn +
                             // the owner name: a label, then a pointer back to that label
                             bytes({1, 'a', 0xC0, 29, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
        {"pointer cut short", header(0, 1) + bytes({0xC0})},
        {"label longer than 63", header(0, 1) + label64 + bytes({0}) + kTypeAClassIn},
        {"reserved label type", header(0, 1) + bytes({0x80, 'a', 0}) + kTypeAClassIn},
        {"name longer than 255", header(0, 1) + long_name + kTypeAClassIn},
        {"answer count past the end",
         header(0x8180, 1, 3) + kExampleName + kTypeAClassIn +
             bytes({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4})},
        {"huge counts in a bare header", header(0x8180, 0xff, 0xff, 0xff, 0xff)},
        {"record data past the end", header(0x8180, 0, 1) + bytes({0, 0, 1, 0, 1, 0, 0, 0, 1,
                                                                    0, 9, 1, 2, 3, 4})},
        {"record without its length", header(0x8180, 0, 1) + bytes({0, 0, 1, 0, 1, 0, 0, 0})},
        {"CNAME longer than its data",
         header(0x8180, 0, 1) + bytes({0, 0, 5, 0, 1, 0, 0, 0, 1, 0, 2}) + kExampleName},
        {"CNAME shorter than its data",
         header(0x8180, 0, 1) + bytes({0, 0, 5, 0, 1, 0, 0, 0, 1, 0, 14}) + kExampleName +
             bytes({0})},
        {"SOA without its numbers",
         header(0x8180, 0, 1) + bytes({0, 0, 6, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0})},
        {"dot inside a label", header(0, 1) + bytes({3, 'a', '.', 'b', 0}) + kTypeAClassIn},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Only DnsFormatError counts here; any other exception, or none at all, fails the case.
        EXPECT_THROW(parse_dns_message(c.wire), DnsFormatError);
    }
}

TEST(DnsMessage, RefusesToWriteNamesTheWireCannotCarry) {
    // 64 characters is one more than a label may hold.
    std::string long_label(64, 'a');
    std::string long_name;
    // Five 60-character labels with trailing dots take 5 × 61 + 1 = 306 bytes on the wire, past
    // the 255 limit even though every label is legal.
    for (int i = 0; i < 5; ++i)
        long_name += std::string(60, 'b') + ".";
    for (const std::string &name : {std::string("a..b"), std::string(".a"), long_label, long_name}) {
        SCOPED_TRACE(name);
        // make_dns_query takes these names without complaint; only serializing them must throw, so
        // the check sits on the write path.
        auto query = make_dns_query(name, dns_type::A, 1);
        EXPECT_THROW(serialize_dns_message(query), DnsFormatError);
    }
}

// ---------------------------------------------------------------------------------------
// Upstream texts

TEST(DnsServerAddress, ReadsEveryFormTheSectionUses) {
    using S = DnsServerAddress::Scheme;
    // Each row gives the expected scheme, the host with brackets removed and letters lowered, the
    // port with its scheme default (53, 853 or 443), the HTTPS path (defaulting to /dns-query and
    // keeping any query string), and the policy named after '#'.
    struct Case {
        const char *text;
        S scheme;
        const char *host;
        std::uint16_t port;
        const char *path;
        const char *policy;
    } cases[] = {
        {"8.8.8.8", S::Udp, "8.8.8.8", 53, "", ""},
        {"8.8.8.8:5353", S::Udp, "8.8.8.8", 5353, "", ""},
        {" udp://1.1.1.1 ", S::Udp, "1.1.1.1", 53, "", ""},
        {"tcp://1.1.1.1:53", S::Tcp, "1.1.1.1", 53, "", ""},
        {"TLS://DNS.Example:853", S::Tls, "dns.example", 853, "", ""},
        {"tls://dns.example", S::Tls, "dns.example", 853, "", ""},
        {"https://dns.example/dns-query", S::Https, "dns.example", 443, "/dns-query", ""},
        {"https://dns.example", S::Https, "dns.example", 443, "/dns-query", ""},
        {"https://dns.example:8443/custom/path?x=1", S::Https, "dns.example", 8443,
         "/custom/path?x=1", ""},
        {"[2001:db8::1]:53", S::Udp, "2001:db8::1", 53, "", ""},
        {"2001:db8::1", S::Udp, "2001:db8::1", 53, "", ""},
        {"tls://[2001:db8::1]", S::Tls, "2001:db8::1", 853, "", ""},
        {"https://1.1.1.1/dns-query#ProxyName", S::Https, "1.1.1.1", 443, "/dns-query",
         "ProxyName"},
        {"udp://8.8.8.8#🚀 节点", S::Udp, "8.8.8.8", 53, "", "🚀 节点"},
        // Options after '#' as documents write them: only the policy is kept.
        {"tls://1.1.1.1#HK&SG", S::Tls, "1.1.1.1", 853, "", "HK&SG"},
        {"https://dns.example/dns-query#h3=true", S::Https, "dns.example", 443, "/dns-query",
         ""},
        {"https://dns.example/dns-query#DNS&h3=true", S::Https, "dns.example", 443,
         "/dns-query", "DNS"},
        {"https://8.8.8.8/dns-query#proxy=MyProxy", S::Https, "8.8.8.8", 443, "/dns-query",
         "MyProxy"},
        {"8.8.8.8#interface=eth0&proxy=MyProxy", S::Udp, "8.8.8.8", 53, "", "MyProxy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto spec = parse_dns_upstream(c.text, error);
        ASSERT_TRUE(spec) << error;
        EXPECT_EQ(spec->scheme, c.scheme);
        EXPECT_EQ(spec->host, c.host);
        EXPECT_EQ(spec->port, c.port);
        EXPECT_EQ(spec->path, c.path);
        EXPECT_EQ(spec->policy, c.policy);
        // The stored text is the input exactly as given, capitals included; the only exception is
        // the row with surrounding spaces, which is expected back trimmed.
        EXPECT_EQ(spec->text, std::string(c.text).find(' ') == 0 ? "udp://1.1.1.1" : c.text);
    }
}

TEST(DnsServerAddress, RefusesWhatItCannotUseAndSaysWhy) {
    struct Case {
        const char *text;
        const char *reason;
    } cases[] = {
        {"dhcp://en0", "not supported"},
        {"system", "not supported"},
        {"system://", "not supported"},
        {"quic://dns.example", "not supported"},
        {"ftp://dns.example", "unknown scheme"},
        {"", "empty"},
        {"udp://", "no server address"},
        {"8.8.8.8:0", "bad port"},
        {"8.8.8.8:65536", "bad port"},
        {"8.8.8.8:", "empty port"},
        {"tcp://8.8.8.8:53x", "bad port"},
        {"[2001:db8::1", "']'"},
        {"[not-v6]:53", "not an IPv6 address"},
        {"tls://dns.example/path", "only https"},
        {"dns example", "not a host name"},
        {"https://user@dns.example/dns-query", "user name"},
        {"8.8.8.8#", "policy"},
        {"8.8.8.8#A&proxy=B", "two policies"},
    };
    // Each refusal must return an empty result and leave an error containing the listed words, so
    // the reason is matched as a substring of the full message.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(parse_dns_upstream(c.text, error));
        // The error text is printed on failure so a changed wording is easy to spot.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// ---------------------------------------------------------------------------------------
// A scripted server: UDP and TCP on one port of 127.0.0.1, answering each query as the
// test's script says, on a thread of its own.

/// What the scripted server sends back for one UDP query.
struct ScriptedDatagram {
    Bytes wire;
    bool from_other_port = false; ///< sent from another socket (a forged source)
};

class ScriptedDnsServer {
public:
    using UdpScript = std::function<std::vector<ScriptedDatagram>(const DnsMessage &query)>;

    // The TCP acceptor is bound first to port 0 so the system picks a free port, and the UDP
    // socket then binds to that same number; the reverse order would leave no port to copy. The
    // forging socket gets its own ephemeral port so its datagrams arrive from a different source.
    // Both serving coroutines are queued before the thread starts running the context.
    explicit ScriptedDnsServer(UdpScript udp_script)
        : udp_script_(std::move(udp_script)), udp_(io_), other_(io_), acceptor_(io_) {
        auto loopback = ip("127.0.0.1");
        acceptor_.open(tcp::v4());
        acceptor_.bind(tcp::endpoint(loopback, 0));
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        udp_.open(asio::ip::udp::v4());
        udp_.bind(asio::ip::udp::endpoint(loopback, port_));
        other_.open(asio::ip::udp::v4());
        other_.bind(asio::ip::udp::endpoint(loopback, 0));
        asio::co_spawn(io_, serve_udp(), asio::detached);
        asio::co_spawn(io_, serve_tcp(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // Stopping the context ends both coroutines at their current await, and the join ensures the
    // thread has left io_.run() before the members it uses are destroyed.
    ~ScriptedDnsServer() {
        io_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    // The counters are atomics because the server thread increments them while the test thread
    // reads them.
    int udp_queries() const { return udp_queries_; }
    int tcp_queries() const { return tcp_queries_; }
    /// Answers over TCP: the full answer the script would give, with the query's id.
    std::function<DnsMessage(const DnsMessage &query)> tcp_answer;

private:
    // The buffer is as large as any UDP payload can be, so no query is cut short; every datagram
    // received counts as a query, even one the script answers with nothing.
    awaitable<void> serve_udp() {
        std::vector<std::uint8_t> buffer(65535);
        while (true) {
            asio::ip::udp::endpoint client;
            auto size = co_await udp_.async_receive_from(asio::buffer(buffer), client,
                                                         use_awaitable);
            ++udp_queries_;
            auto query = parse_dns_message(std::span(buffer.data(), size));
            // The script's datagrams go out in order and all to the same client endpoint; only
            // their source socket differs.
            for (const auto &datagram : udp_script_(query)) {
                auto &from = datagram.from_other_port ? other_ : udp_;
                co_await from.async_send_to(asio::buffer(datagram.wire), client, use_awaitable);
            }
        }
    }
    // One query per connection: the two-byte big-endian length prefix of DNS over TCP, then that
    // many body bytes, then one framed answer. The socket closes when the loop iteration ends and
    // it goes out of scope.
    awaitable<void> serve_tcp() {
        while (true) {
            auto socket = co_await acceptor_.async_accept(use_awaitable);
            std::uint8_t length[2];
            co_await asio::async_read(socket, asio::buffer(length), use_awaitable);
            // Length bytes 0x00 0x1d, for example, give a 29-byte body.
            Bytes body(length[0] << 8 | length[1]);
            co_await asio::async_read(socket, asio::buffer(body), use_awaitable);
            ++tcp_queries_;
            auto answer = serialize_dns_message(tcp_answer(parse_dns_message(body)));
            Bytes framed = bytes({int(answer.size() >> 8), int(answer.size() & 0xff)}) + answer;
            co_await asio::async_write(socket, asio::buffer(framed), use_awaitable);
        }
    }

    UdpScript udp_script_;
    // The context is declared before the sockets and the acceptor because the constructor's
    // initializer list hands io_ to each of them, and members are initialized in declaration
    // order.
    asio::io_context io_;
    asio::ip::udp::socket udp_;
    asio::ip::udp::socket other_; ///< the forger's socket
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<int> udp_queries_{0};
    std::atomic<int> tcp_queries_{0};
    std::thread thread_;
};

/// The answer to `query`: name → `address`.
DnsMessage answer_with(const DnsMessage &query, const char *address, std::uint16_t id_delta = 0) {
    auto reply = make_dns_reply(query);
    reply.id = static_cast<std::uint16_t>(reply.id + id_delta);
    reply.answers.push_back(make_address_record(query.questions[0].name, ip(address), 60));
    return reply;
}

// A text the parser refuses becomes a runtime_error carrying the parser's reason, so a bad fixture
// fails with that reason attached.
DnsUpstreamPtr upstream_for(const std::string &text, DnsUpstreamContext context = {}) {
    std::string error;
    auto spec = parse_dns_upstream(text, error);
    if (!spec)
        throw std::runtime_error(error);
    return make_dns_upstream(*spec, std::move(context));
}

// Returns the exception's message, or "no error" when the exchange succeeds, so substring checks
// on the result fail visibly rather than passing on a success.
std::string error_of(const DnsUpstreamPtr &upstream, const DnsMessage &query,
                     std::chrono::milliseconds timeout = 2s) {
    try {
        run_awaitable(upstream->exchange(query, timeout));
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no error";
}

TEST(DnsUdpUpstream, TakesOnlyTheDatagramThatAnswersTheQuery) {
    // Before the real answer: a wrong id, another question, a query echoed back, garbage and
    // a well-formed answer from another port (a forger who guessed the id). Only the last
    // datagram is the server's answer.
    ScriptedDnsServer server([](const DnsMessage &query) {
        auto other_question = answer_with(query, "10.6.6.6");
        other_question.questions[0].name = "elsewhere.test";
        auto echoed = query;
        std::vector<ScriptedDatagram> out;
        // Same question and a good address, but the id is one more than the query's.
        out.push_back({serialize_dns_message(answer_with(query, "10.6.6.1", 1))});
        out.push_back({serialize_dns_message(other_question)});
        // The query sent back unchanged has the right id and question but no response flag.
        out.push_back({serialize_dns_message(echoed)});
        out.push_back({bytes({0xde, 0xad})}); // not our id: a stray, skipped
        // The second field marks this datagram to leave from the forging socket, so its source
        // port differs from the one the query went to.
        out.push_back({serialize_dns_message(answer_with(query, "10.6.6.2")), true});
        out.push_back({serialize_dns_message(answer_with(query, "10.1.2.3"))});
        return out;
    });
    auto upstream = upstream_for("127.0.0.1:" + std::to_string(server.port()));
    auto query = make_dns_query("scripted.test", dns_type::A, 0x4242);
    auto answer = run_awaitable(upstream->exchange(query, 2s));
    EXPECT_EQ(answer.id, 0x4242); // the caller's id, whatever went on the wire
    EXPECT_EQ(dns_answer_addresses(answer), std::vector{ip("10.1.2.3")});
    // No TCP query means the UDP answer was taken directly, with no fallback along the way.
    EXPECT_EQ(server.tcp_queries(), 0);
}

TEST(DnsUdpUpstream, RetriesATruncatedAnswerOverTcp) {
    ScriptedDnsServer server([](const DnsMessage &query) {
        auto truncated = make_dns_reply(query);
        // 0x0200 is the TC (truncated) bit.
        truncated.flags |= 0x0200;
        return std::vector<ScriptedDatagram>{{serialize_dns_message(truncated)}};
    });
    // Set after construction; the TCP coroutine calls it only when a query actually arrives.
    server.tcp_answer = [](const DnsMessage &query) {
        auto reply = answer_with(query, "10.0.0.1");
        reply.answers.push_back(make_address_record(query.questions[0].name, ip("10.0.0.2"), 60));
        return reply;
    };
    auto upstream = upstream_for("udp://127.0.0.1:" + std::to_string(server.port()));
    auto query = make_dns_query("big.test", dns_type::A, 7);
    auto answer = run_awaitable(upstream->exchange(query, 2s));
    EXPECT_FALSE(answer.truncated());
    EXPECT_EQ(answer.id, 7);
    EXPECT_EQ(dns_answer_addresses(answer), (std::vector{ip("10.0.0.1"), ip("10.0.0.2")}));
    // One UDP try followed by one TCP retry, and no more of either.
    EXPECT_EQ(server.udp_queries(), 1);
    EXPECT_EQ(server.tcp_queries(), 1);
}

TEST(DnsUdpUpstream, AMalformedAnswerWithTheQueryIdIsAnError) {
    ScriptedDnsServer server([](const DnsMessage &query) {
        // The id, response flags, one question announced, then nothing.
        Bytes wire = bytes({query.id >> 8, query.id & 0xff, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0});
        return std::vector<ScriptedDatagram>{{wire}};
    });
    auto upstream = upstream_for("127.0.0.1:" + std::to_string(server.port()));
    auto query = make_dns_query("broken.test", dns_type::A, 1);
    try {
        run_awaitable(upstream->exchange(query, 2s));
        FAIL() << "a malformed answer was accepted";
    } catch (const DnsFormatError &e) {
        // The error must be DnsFormatError and its text must say "malformed answer"; any other
        // exception escapes the catch and fails the test.
        EXPECT_NE(std::string(e.what()).find("malformed answer"), std::string::npos) << e.what();
    }
}

/// Runs `tasks` side by side on one I/O context and returns how each ended: the answer's
/// first address, or "error: <what>".
std::vector<std::string> run_side_by_side(
    std::vector<std::function<awaitable<DnsMessage>()>> tasks) {
    // A single context run on the calling thread, so the tasks interleave only where they await; a
    // task that blocked the thread would hold up every other one.
    asio::io_context io;
    std::vector<std::string> results(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i)
        asio::co_spawn(io, tasks[i](), [&results, i](std::exception_ptr e, DnsMessage answer) {
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception &error) {
                    // A failure is recorded as "error: " plus its message, which the tests search
                    // for words such as "did not answer in time".
                    results[i] = std::string("error: ") + error.what();
                }
                return;
            }
            auto addresses = dns_answer_addresses(answer);
            // A success with no address records "no address", so it never equals an expected
            // address.
            results[i] = addresses.empty() ? "no address" : addresses.front().to_string();
        });
    io.run();
    return results;
}

TEST(DnsUdpUpstream, ASilentServerTimesOutWithoutHoldingUpOthers) {
    // The script sends nothing back, so the only way this exchange can end is its own 300 ms
    // timeout.
    ScriptedDnsServer silent([](const DnsMessage &) { return std::vector<ScriptedDatagram>{}; });
    ScriptedDnsServer good([](const DnsMessage &query) {
        return std::vector<ScriptedDatagram>{{serialize_dns_message(answer_with(query, "10.1.1.1"))}};
    });
    auto to_silent = upstream_for("127.0.0.1:" + std::to_string(silent.port()));
    auto to_good = upstream_for("127.0.0.1:" + std::to_string(good.port()));
    auto query = make_dns_query("wait.test", dns_type::A, 1);
    auto started = std::chrono::steady_clock::now();
    auto results = run_side_by_side({
        [&]() { return to_silent->exchange(query, 300ms); },
        [&]() { return to_good->exchange(query, 5s); },
    });
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_NE(results[0].find("did not answer in time"), std::string::npos) << results[0];
    EXPECT_EQ(results[1], "10.1.1.1");
    // Both exchanges run together; 3 s leaves room above 300 ms while staying below the good
    // server's 5 s budget.
    EXPECT_LT(took, 3s); // bounded by the silent server's 300 ms, not by the good one's 5 s
}

/// Accepts TCP connections on 127.0.0.1 and never sends a byte: neither a DNS answer nor a
/// TLS handshake ever comes.
class MuteTcpServer {
public:
    // Constructing the acceptor with an endpoint opens, binds and listens in one step; port 0 lets
    // the system choose a free port.
    MuteTcpServer() : acceptor_(io_, tcp::endpoint(ip("127.0.0.1"), 0)) {
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~MuteTcpServer() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    // Each accepted socket is kept in held_, so the connection stays open without a close or reset
    // reaching the client; the client sees only silence.
    awaitable<void> accept_loop() {
        while (true)
            held_.push_back(co_await acceptor_.async_accept(use_awaitable));
    }
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::vector<tcp::socket> held_;
    std::thread thread_;
};

// TCP, TLS and HTTPS each connect to a server that accepts and then says nothing, so each must end
// through its own timeout and not by the peer closing.
TEST(DnsUpstreamTimeouts, EveryKindGivesUpOnAMuteServerInTime) {
    MuteTcpServer mute;
    ScriptedDnsServer good([](const DnsMessage &query) {
        return std::vector<ScriptedDatagram>{{serialize_dns_message(answer_with(query, "10.1.1.1"))}};
    });
    auto port = std::to_string(mute.port());
    // A fresh pair of upstreams and a fresh timing are used for each scheme, so a slow scheme
    // cannot hide behind an earlier one.
    for (std::string text : {"tcp://127.0.0.1:" + port, "tls://127.0.0.1:" + port,
                             "https://127.0.0.1:" + port + "/dns-query"}) {
        SCOPED_TRACE(text);
        auto to_mute = upstream_for(text);
        auto to_good = upstream_for("127.0.0.1:" + std::to_string(good.port()));
        auto query = make_dns_query("wait.test", dns_type::A, 1);
        auto started = std::chrono::steady_clock::now();
        auto results = run_side_by_side({
            [&]() { return to_mute->exchange(query, 300ms); },
            [&]() { return to_good->exchange(query, 5s); },
        });
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        EXPECT_NE(results[0].find("did not answer in time"), std::string::npos) << results[0];
        EXPECT_EQ(results[1], "10.1.1.1");
    }
}

// ---------------------------------------------------------------------------------------
// Real servers

/// dnsmasq answering from its own rules only (no upstream servers), UDP and TCP.
class Dnsmasq {
public:
    // port_ and dir_ are declared before process_, so both hold their values when arguments()
    // builds the command line during process_'s initialization.
    explicit Dnsmasq(const std::vector<std::string> &rules)
        : port_(test::free_port()), process_("dnsmasq", arguments(rules)) {
        ready_ = test::wait_for_port(port_);
    }
    std::uint16_t port() const { return port_; }
    bool ready() const { return ready_; }

private:
    std::vector<std::string> arguments(const std::vector<std::string> &rules) {
        std::vector<std::string> args = {
            "--no-daemon", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
            "--port=" + std::to_string(port_), "--listen-address=127.0.0.1", "--bind-interfaces",
            "--pid-file=" + (dir_.path() / "dnsmasq.pid").string(),
            "--user=" + std::string(getpwuid(getuid())->pw_name)};
        args.insert(args.end(), rules.begin(), rules.end());
        return args;
    }
    test::TempDir dir_;
    std::uint16_t port_;
    test::ChildProcess process_;
    bool ready_ = false;
};

TEST(DnsUpstreamDnsmasq, UdpAndTcpGetTheServersAnswers) {
    if (!test::have_program("dnsmasq"))
        GTEST_SKIP() << "dnsmasq is not installed";
    Dnsmasq server({"--address=/poisoned.test/10.1.2.3", "--host-record=pair.test,10.0.0.1",
                    "--host-record=pair.test,10.0.0.2"});
    ASSERT_TRUE(server.ready());
    auto port = std::to_string(server.port());
    for (std::string text : {"127.0.0.1:" + port, "tcp://127.0.0.1:" + port}) {
        SCOPED_TRACE(text);
        auto upstream = upstream_for(text);
        auto poisoned = make_dns_query("www.poisoned.test", dns_type::A, 11);
        auto answer = run_awaitable(upstream->exchange(poisoned, 2s));
        EXPECT_EQ(answer.id, 11);
        EXPECT_EQ(answer.rcode(), dns_rcode::NoError);
        EXPECT_EQ(dns_answer_addresses(answer), std::vector{ip("10.1.2.3")});
        auto pair = make_dns_query("pair.test", dns_type::A, 12);
        answer = run_awaitable(upstream->exchange(pair, 2s));
        auto addresses = dns_answer_addresses(answer); // dnsmasq rotates their order
        std::sort(addresses.begin(), addresses.end());
        // Sorted first, because the order of the two addresses is not fixed between answers.
        EXPECT_EQ(addresses, (std::vector{ip("10.0.0.1"), ip("10.0.0.2")}));
    }
}

TEST(DnsUpstreamDnsmasq, ServerNamesGoThroughTheBootstrapAndPoliciesThroughTheirDialer) {
    if (!test::have_program("dnsmasq"))
        GTEST_SKIP() << "dnsmasq is not installed";
    Dnsmasq server({"--address=/poisoned.test/10.1.2.3"});
    ASSERT_TRUE(server.ready());
    auto port = server.port();

    // A name only the bootstrap knows (the system resolver would fail on it).
    std::vector<std::string> asked;
    DnsUpstreamContext bootstrapped;
    // Records each name it is asked and answers loopback for all of them; .invalid names never
    // resolve through the system, so an answer proves the bootstrap was used.
    bootstrapped.bootstrap = [&asked](const std::string &name)
        -> awaitable<std::vector<asio::ip::address>> {
        asked.push_back(name);
        co_return std::vector{ip("127.0.0.1")};
    };
    // A policy: the dialer is handed the server as written and opens the stream itself.
    std::vector<std::string> dialed;
    DnsUpstreamContext through_policy;
    // Ignores the host it is handed and connects to loopback at the given port, recording host and
    // port so the test can see what the upstream asked for.
    through_policy.dial_through_policy =
        [&dialed](const std::string &host, std::uint16_t port,
                  std::chrono::milliseconds) -> awaitable<StreamPtr> {
        dialed.push_back(host + ":" + std::to_string(port));
        tcp::socket socket(co_await asio::this_coro::executor);
        co_await socket.async_connect(tcp::endpoint(ip("127.0.0.1"), port), use_awaitable);
        co_return std::make_unique<TcpStream>(std::move(socket));
    };

    struct Case {
        std::string text;
        DnsUpstreamContext context;
    } cases[] = {
        {"dns.invalid:" + std::to_string(port), bootstrapped},
        {"tcp://dns.invalid:" + std::to_string(port), bootstrapped},
        // udp with a policy is spoken over TCP through the policy's stream
        {"udp://localhost:" + std::to_string(port) + "#Proxy", through_policy},
        {"tcp://localhost:" + std::to_string(port) + "#Proxy", through_policy},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto upstream = upstream_for(c.text, c.context);
        // describe() must return the text exactly as written, policy suffix included.
        EXPECT_EQ(upstream->describe(), c.text);
        auto query = make_dns_query("poisoned.test", dns_type::A, 3);
        auto answer = run_awaitable(upstream->exchange(query, 2s));
        EXPECT_EQ(dns_answer_addresses(answer), std::vector{ip("10.1.2.3")});
    }
    // One bootstrap call per bootstrapped case, and none from the two policy cases.
    EXPECT_EQ(asked, (std::vector<std::string>{"dns.invalid", "dns.invalid"}));
    // Both policy cases, the UDP one included, went through the dialer with the host as written
    // rather than a resolved address.
    EXPECT_EQ(dialed, (std::vector<std::string>(2, "localhost:" + std::to_string(port))));

    // Nothing listens: a network error, not a hang.
    auto closed = upstream_for("tcp://127.0.0.1:" + std::to_string(test::free_port()));
    auto query = make_dns_query("poisoned.test", dns_type::A, 3);
    EXPECT_NE(error_of(closed, query).find("failed"), std::string::npos);
}

/// unbound answering DNS over TLS and DNS over HTTPS (HTTP/2) for one local zone, refusing
/// every other name: nothing is ever asked of the outside.
class Unbound {
public:
    // Both ports are chosen up front, before the configuration that names them is written.
    Unbound() : tls_port_(test::free_port()), https_port_(test::free_port()) {
        auto cert = dir_.path() / "cert.pem";
        auto key = dir_.path() / "key.pem";
        certificate_.write_pem(cert, key);
        auto listen = [](std::uint16_t port) {
            return "  interface: 127.0.0.1@" + std::to_string(port) + "\n";
        };
        // local-zone "." refuse turns away every name outside example.test, and the static zone
        // answers only from the two local-data lines, so unbound never needs to ask anyone;
        // do-daemonize no keeps it in the foreground as the child process, and the empty username
        // and chroot keep it from switching user or root directory.
        auto conf = dir_.write(
            "unbound.conf",
            "server:\n" + listen(tls_port_) + listen(https_port_) +
                "  tls-port: " + std::to_string(tls_port_) + "\n" +
                "  https-port: " + std::to_string(https_port_) + "\n" +
                "  tls-service-key: \"" + key.string() + "\"\n" +
                "  tls-service-pem: \"" + cert.string() + "\"\n" +
                "  do-daemonize: no\n  username: \"\"\n  chroot: \"\"\n" +
                "  directory: \"" + dir_.path().string() + "\"\n" +
                "  pidfile: \"" + (dir_.path() / "unbound.pid").string() + "\"\n" +
                "  use-syslog: no\n  logfile: \"\"\n  do-ip6: no\n" +
                "  module-config: \"iterator\"\n" +
                "  access-control: 127.0.0.0/8 allow\n" +
                "  local-zone: \".\" refuse\n" +
                "  local-zone: \"example.test.\" static\n" +
                "  local-data: \"dot.example.test. 300 IN A 10.9.8.7\"\n" +
                "  local-data: \"dot.example.test. 300 IN AAAA 2001:db8::7\"\n" +
                "remote-control:\n  control-enable: no\n");
        // Built in the body because the command line needs the configuration file written just
        // above.
        process_ = std::make_unique<test::ChildProcess>(
            "unbound", std::vector<std::string>{"-d", "-c", conf.string()});
        // Ready only when both the TLS and HTTPS ports accept connections.
        ready_ = test::wait_for_port(tls_port_) && test::wait_for_port(https_port_);
    }
    std::uint16_t tls_port() const { return tls_port_; }
    std::uint16_t https_port() const { return https_port_; }
    bool ready() const { return ready_; }

private:
    test::TempDir dir_;
    test::SelfSigned certificate_;
    std::uint16_t tls_port_;
    std::uint16_t https_port_;
    std::unique_ptr<test::ChildProcess> process_;
    bool ready_ = false;
};

/// Reaches "localhost" (the name on the test certificate) through a bootstrap, trusting the
/// certificate only when asked.
DnsUpstreamContext localhost_context(bool skip_cert_verify) {
    DnsUpstreamContext context;
    context.bootstrap = [](const std::string &) -> awaitable<std::vector<asio::ip::address>> {
        co_return std::vector{ip("127.0.0.1")};
    };
    context.skip_cert_verify = skip_cert_verify;
    return context;
}

TEST(DnsUpstreamUnbound, TlsAndHttpsGetTheServersAnswers) {
    if (!test::have_program("unbound"))
        GTEST_SKIP() << "unbound is not installed";
    Unbound server;
    ASSERT_TRUE(server.ready());
    for (std::string text : {"tls://localhost:" + std::to_string(server.tls_port()),
                             "https://localhost:" + std::to_string(server.https_port()) +
                                 "/dns-query"}) {
        SCOPED_TRACE(text);
        auto upstream = upstream_for(text, localhost_context(true));
        auto v4 = make_dns_query("dot.example.test", dns_type::A, 21);
        auto answer = run_awaitable(upstream->exchange(v4, 3s));
        EXPECT_EQ(answer.id, 21);
        EXPECT_EQ(dns_answer_addresses(answer), std::vector{ip("10.9.8.7")});
        // The capitals in DOT.example.test must still match the lower-case local data.
        auto v6 = make_dns_query("DOT.example.test", dns_type::AAAA, 22);
        answer = run_awaitable(upstream->exchange(v6, 3s));
        EXPECT_EQ(dns_answer_addresses(answer), std::vector{ip("2001:db8::7")});
        // A refusal is an answer, not a failure: the resolver decides what it means.
        auto outside = make_dns_query("example.com", dns_type::A, 23);
        EXPECT_EQ(run_awaitable(upstream->exchange(outside, 3s)).rcode(), dns_rcode::Refused);

        // Without being told to trust it, the self-signed certificate is refused.
        auto verifying = upstream_for(text, localhost_context(false));
        // Same server, but with verification on: the self-signed certificate must fail the
        // handshake, and the error must say so.
        EXPECT_NE(error_of(verifying, v4).find("certificate verify failed"), std::string::npos);
    }

    // A path the server does not serve: the HTTP status is the error.
    auto wrong_path = upstream_for(
        "https://localhost:" + std::to_string(server.https_port()) + "/nothing-here",
        localhost_context(true));
    auto query = make_dns_query("dot.example.test", dns_type::A, 1);
    // The second error_of in the message runs only if the check fails, to show what came back.
    EXPECT_NE(error_of(wrong_path, query).find("HTTP status 404"), std::string::npos)
        << error_of(wrong_path, query);
}

/// A DNS-over-HTTPS server that speaks HTTP/1.1 only (no ALPN) and answers each POST with
/// what the test's script makes of the query; keeps the last request's head.
class Http1DohServer {
public:
    using Script = std::function<std::string(const DnsMessage &query)>;

    // The certificate and key are loaded straight into the OpenSSL context. No ALPN protocol is
    // offered, so the client has to fall back to HTTP/1.1. Connections are accepted and served one
    // at a time on the server's own thread.
    explicit Http1DohServer(Script script)
        : script_(std::move(script)), ctx_(asio::ssl::context::tls_server),
          acceptor_(io_, tcp::endpoint(ip("127.0.0.1"), 0)) {
        SSL_CTX_use_certificate(ctx_.native_handle(), certificate_.cert);
        SSL_CTX_use_PrivateKey(ctx_.native_handle(), certificate_.key);
        thread_ = std::thread([this] {
            while (true) {
                tcp::socket socket(io_);
                error_code ec;
                acceptor_.accept(socket, ec);
                // stop_ is checked after accept returns, so the destructor's wake-up connection
                // ends the loop instead of being served.
                if (ec || stop_)
                    return;
                serve(std::move(socket));
            }
        });
    }
    // accept blocks, so setting stop_ alone would not end the thread; connecting to the server's
    // own port wakes it, and stop_ must be set before that connection lands.
    ~Http1DohServer() {
        stop_ = true;
        tcp::socket poke(io_);
        error_code ec;
        poke.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Locked because the server thread writes last_head_ while the test thread reads it.
    std::string last_head() {
        std::lock_guard lock(mutex_);
        return last_head_;
    }

private:
    void serve(tcp::socket socket) {
        asio::ssl::stream<tcp::socket> tls(std::move(socket), ctx_);
        error_code ec;
        tls.handshake(asio::ssl::stream_base::server, ec);
        if (ec)
            return;
        asio::streambuf in;
        // read_until can read past the blank line, so part or all of the body may already sit in
        // `in`; head_size covers only the head and its closing "\r\n\r\n".
        auto head_size = asio::read_until(tls, in, "\r\n\r\n", ec);
        if (ec)
            return;
        std::string head(asio::buffers_begin(in.data()),
                         asio::buffers_begin(in.data()) + std::ptrdiff_t(head_size));
        in.consume(head_size);
        {
            std::lock_guard lock(mutex_);
            // The head is recorded before the body is looked at, so the test can check the request
            // line and headers even if the body part fails.
            last_head_ = head;
        }
        auto length_at = head.find("Content-Length: ");
        // Only the exact "Content-Length: " spelling is recognized; without it the connection is
        // dropped unanswered.
        if (length_at == std::string::npos)
            return;
        // 16 is the length of "Content-Length: "; stoul reads the digits and stops at the "\r"
        // after them.
        std::size_t length = std::stoul(head.substr(length_at + 16));
        // Only the bytes still missing are read, since read_until may already have buffered some
        // of the body.
        if (in.size() < length)
            asio::read(tls, in, asio::transfer_exactly(length - in.size()), ec);
        Bytes body(asio::buffers_begin(in.data()),
                   asio::buffers_begin(in.data()) + std::ptrdiff_t(length));
        // The script's text goes back as is, status line and headers included, so each case
        // controls the whole HTTP response.
        auto reply = script_(parse_dns_message(body));
        asio::write(tls, asio::buffer(reply), ec);
        // Shutting TLS down ends the stream, which is what marks the end of a body sent without a
        // length or chunking.
        tls.shutdown(ec);
    }

    Script script_;
    test::SelfSigned certificate_;
    asio::io_context io_;
    asio::ssl::context ctx_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string last_head_;
    std::thread thread_;
};

std::string as_text(const Bytes &wire) {
    // Built from iterators, so zero bytes in a DNS message stay in the string.
    return std::string(wire.begin(), wire.end());
}

TEST(DnsHttpsUpstream, FallsBackToHttp1AndReadsEveryBodyForm) {
    auto answer_wire = [](const DnsMessage &query) {
        return as_text(serialize_dns_message(answer_with(query, "10.4.4.4")));
    };
    struct Case {
        const char *what;
        Http1DohServer::Script script;
        const char *expected; ///< the first address, or a part of the error
    } cases[] = {
        {"content length",
         [&](const DnsMessage &q) {
             auto body = answer_wire(q);
             return "HTTP/1.1 200 OK\r\nContent-Type: application/dns-message\r\n"
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
         },
         "10.4.4.4"},
        {"chunked",
         [&](const DnsMessage &q) {
             auto body = answer_wire(q);
             // The body is split in two chunks with hex sizes, the first carrying a ";ext=1"
             // extension the client must skip; a 42-byte body would give chunks of 0x15 and 0x15
             // followed by the terminating 0 chunk.
             auto half = body.size() / 2;
             auto hex = [](std::size_t n) {
                 std::ostringstream text;
                 text << std::hex << n;
                 return text.str();
             };
             return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(half) +
                    ";ext=1\r\n" + body.substr(0, half) + "\r\n" + hex(body.size() - half) +
                    "\r\n" + body.substr(half) + "\r\n0\r\n\r\n";
         },
         "10.4.4.4"},
        {"until close",
         [&](const DnsMessage &q) { return "HTTP/1.1 200 OK\r\n\r\n" + answer_wire(q); },
         "10.4.4.4"},
        {"status", [](const DnsMessage &) {
             return std::string("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n");
         }, "HTTP status 503"},
        {"garbage body", [](const DnsMessage &) {
             // Three bytes are too short for a DNS header, so the body is rejected as a malformed
             // answer.
             return std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
         }, "malformed answer"},
        {"short body", [&](const DnsMessage &q) {
             // The header promises 400 bytes but fewer arrive before the server shuts down, so the
             // body is cut short.
             return "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n" + answer_wire(q);
         }, "cut short"},
        {"another question", [](const DnsMessage &q) {
             auto other = answer_with(q, "10.4.4.4");
             other.questions[0].name = "other.test";
             auto body = as_text(serialize_dns_message(other));
             return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
         }, "another question"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Http1DohServer server(c.script);
        // The path carries a query string, which must appear unchanged in the request line checked
        // below.
        auto upstream = upstream_for(
            "https://localhost:" + std::to_string(server.port()) + "/resolve?ct",
            localhost_context(true));
        auto query = make_dns_query("doh.test", dns_type::A, 0x77);
        std::string outcome;
        try {
            auto answer = run_awaitable(upstream->exchange(query, 3s));
            EXPECT_EQ(answer.id, 0x77);
            auto addresses = dns_answer_addresses(answer);
            outcome = addresses.empty() ? "no address" : addresses.front().to_string();
        } catch (const std::exception &e) {
            outcome = e.what();
        }
        EXPECT_NE(outcome.find(c.expected), std::string::npos) << outcome;
        auto head = server.last_head();
        // rfind with position 0 returning 0 means the head begins with this exact request line.
        EXPECT_EQ(head.rfind("POST /resolve?ct HTTP/1.1\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("Content-Type: application/dns-message\r\n"), std::string::npos);
        // The Host header must carry the port along with the name.
        EXPECT_NE(head.find("Host: localhost:" + std::to_string(server.port()) + "\r\n"),
                  std::string::npos);
    }
}

} // namespace
} // namespace core
