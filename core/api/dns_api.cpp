/*
 * Answers the controller's DNS lookup. DnsApi::query reads name and type from the query string and
 * maps the type name, or TYPE plus a number, to a record code. A and AAAA use the runtime
 * resolver's own query; every other type forwards a built query message. The reply becomes a JSON
 * object of status, header flags, the question, and the answer and authority records. dns_api_data
 * renders each record's data in zone-file text, falling back to RFC 3597's hex form.
 */
#include "api/dns_api.h"

#include <cstdio>

#include "api/api_replies.h"
#include "api/service_control.h"
#include "common/ascii.h"
#include "common/json.h"
#include "common/parse_int.h"
#include "runtime/runtime.h"

namespace core {

namespace {

struct DnsApiType {
    const char *name;
    std::uint16_t code;
};
constexpr DnsApiType dns_api_types[] = {
    {"A", 1},    {"NS", 2},    {"CNAME", 5}, {"SOA", 6},   {"PTR", 12},   {"MX", 15},
    {"TXT", 16}, {"AAAA", 28}, {"SRV", 33},  {"SVCB", 64}, {"HTTPS", 65}, {"CAA", 257},
};

// Matching is case-insensitive: "aaaa" and "AAAA" both give 28. Other types are accepted as TYPE
// followed by a decimal number, read by parse_int with 1 as its second argument, e.g. "type99"
// gives 99; anything else gives nullopt.
std::optional<std::uint16_t> dns_api_type(const std::string &text) {
    std::string upper = text;
    for (char &c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    for (const auto &t : dns_api_types)
        if (upper == t.name)
            return t.code;
    if (upper.starts_with("TYPE")) // RFC 3597's form for types without a name
        return parse_int<std::uint16_t>(std::string_view(upper).substr(4), 1);
    return std::nullopt;
}

/// An uncompressed name in record data from `pos`, as "a.example.", moving `pos` past it.
std::string dns_api_name(const std::vector<std::uint8_t> &data, std::size_t &pos) {
    std::string out;
    while (pos < data.size()) {
        // Reading stops at the root label, at a length byte above 63 (which covers compression
        // pointers, whose top bits are set), or at a label running past the data. pos is then left
        // just after the byte that stopped it, and the labels read so far are returned.
        std::size_t len = data[pos++];
        if (len == 0 || len > 63 || pos + len > data.size())
            break;
        out.append(reinterpret_cast<const char *>(data.data() + pos), len);
        out.push_back('.');
        pos += len;
    }
    return out.empty() ? "." : out;
}

// Reads four bytes at pos as a big-endian number; the caller must keep pos + 4 within the data.
std::uint32_t dns_api_u32(const std::vector<std::uint8_t> &d, std::size_t pos) {
    return std::uint32_t(d[pos]) << 24 | std::uint32_t(d[pos + 1]) << 16 |
           std::uint32_t(d[pos + 2]) << 8 | d[pos + 3];
}

/// The record's data in the presentation form of zone files.
std::string dns_api_data(const DnsRecord &r) {
    const auto &d = r.data;
    std::size_t pos = 0;
    // A, AAAA, MX and SOA fall through to the generic form below when their size check fails. NS,
    // CNAME, PTR and TXT return whatever text they could read.
    switch (r.type) {
    case dns_type::A:
        if (d.size() == 4)
            return asio::ip::address_v4({d[0], d[1], d[2], d[3]}).to_string();
        break;
    case dns_type::AAAA:
        if (d.size() == 16) {
            asio::ip::address_v6::bytes_type b;
            std::copy(d.begin(), d.end(), b.begin());
            return asio::ip::address_v6(b).to_string();
        }
        break;
    case 2: // NS
    case dns_type::CNAME:
    case dns_type::PTR:
        return dns_api_name(d, pos);
    case 15: // MX
        if (d.size() > 2) {
            pos = 2;
            // The first two bytes are the big-endian preference: bytes 00 0a followed by the name
            // give "10 mail.example.".
            return std::to_string(d[0] << 8 | d[1]) + " " + dns_api_name(d, pos);
        }
        break;
    case 16: { // TXT
        std::string out;
        // Each TXT string is a length byte followed by that many bytes, emitted quoted and
        // space-separated. A string running past the end stops the loop, and the text so far is
        // returned.
        while (pos < d.size()) {
            std::size_t len = d[pos++];
            if (pos + len > d.size())
                break;
            out += (out.empty() ? "\"" : " \"");
            out.append(reinterpret_cast<const char *>(d.data() + pos), len);
            out += "\"";
            pos += len;
        }
        return out;
    }
    case dns_type::SOA: {
        std::string mname = dns_api_name(d, pos);
        std::string rname = dns_api_name(d, pos);
        // After the two names an SOA carries exactly five 32-bit fields, 20 bytes (serial,
        // refresh, retry, expire, minimum); any other remainder falls back to the generic form.
        if (pos + 20 != d.size())
            break;
        std::string out = mname + " " + rname;
        for (int i = 0; i < 5; ++i)
            out += " " + std::to_string(dns_api_u32(d, pos + 4 * i));
        return out;
    }
    default:
        break;
    }
    // The RFC 3597 generic form is "\#", the length, and the bytes in lowercase hex: 01 02 ff
    // gives "\# 3 0102ff", and empty data gives "\# 0".
    std::string out = "\\# " + std::to_string(d.size()) + (d.empty() ? "" : " ");
    char hex[3];
    for (auto b : d) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

json::Array dns_api_records(const std::vector<DnsRecord> &records) {
    json::Array out;
    // Owner names get a trailing dot, and TTL is widened to int64 for JSON.
    for (const auto &r : records)
        out.push_back(json::Object{{"name", r.name + "."},
                                   {"type", static_cast<int>(r.type)},
                                   {"TTL", static_cast<std::int64_t>(r.ttl)},
                                   {"data", dns_api_data(r)}});
    return out;
}

} // namespace

awaitable<HttpResult> DnsApi::query(ServiceControl &core, const HttpRequest &req) {
    // The name is trimmed of surrounding whitespace and is required; type defaults to A.
    std::string name = std::string(ascii_trim(req.param("name")));
    if (name.empty())
        co_return message(400, "name is required");
    std::string type_text = req.param("type", "A");
    auto type = dns_api_type(type_text);
    if (!type)
        co_return message(400, "invalid query type '" + type_text + "'");
    auto runtime = core.runtime();
    // A missing runtime and a runtime without a DNS resolver both give a 500.
    auto resolver = runtime ? runtime->dns() : nullptr;
    if (!resolver)
        co_return message(500, "DNS section is disabled");

    std::string plain = DnsResolver::dns_plain(name);
    DnsMessage reply;
    try {
        // The runtime_error from either path becomes a 500 with its text.
        if (*type == dns_type::A || *type == dns_type::AAAA) {
            reply = co_await resolver->query(plain, *type);
        } else {
            DnsMessage asked = make_dns_query(plain, *type, 0);
            reply = co_await resolver->forward(asked);
        }
    } catch (const std::runtime_error &e) {
        co_return message(500, e.what());
    }
    // RD is always reported as true. RA, AD and CD are read from the reply's flag bits. Answer and
    // Authority appear only when they are non-empty.
    json::Object body{
        {"Status", static_cast<int>(reply.rcode())},
        {"TC", reply.truncated()},
        {"RD", true},
        {"RA", (reply.flags & 0x0080) != 0},
        {"AD", (reply.flags & 0x0020) != 0},
        {"CD", (reply.flags & 0x0010) != 0},
        {"Question",
         json::Array{json::Object{{"name", plain + "."}, {"type", static_cast<int>(*type)}}}},
    };
    if (!reply.answers.empty())
        body.emplace_back("Answer", dns_api_records(reply.answers));
    if (!reply.authority.empty())
        body.emplace_back("Authority", dns_api_records(reply.authority));
    co_return json_result(200, json::Value(std::move(body)).dump());
}

} // namespace core
