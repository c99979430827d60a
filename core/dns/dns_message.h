#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/asio.h"

namespace core {

/// Record types the resolver reads or answers; others pass through as raw data.
namespace dns_type {
inline constexpr std::uint16_t A = 1;
inline constexpr std::uint16_t CNAME = 5;
inline constexpr std::uint16_t SOA = 6;
inline constexpr std::uint16_t PTR = 12;
inline constexpr std::uint16_t AAAA = 28;
inline constexpr std::uint16_t OPT = 41;
inline constexpr std::uint16_t HTTPS = 65;
} // namespace dns_type

namespace dns_rcode {
inline constexpr std::uint8_t NoError = 0;
inline constexpr std::uint8_t FormErr = 1;
inline constexpr std::uint8_t ServFail = 2;
inline constexpr std::uint8_t NXDomain = 3;
inline constexpr std::uint8_t NotImp = 4;
inline constexpr std::uint8_t Refused = 5;
} // namespace dns_rcode

/// A message that is not valid DNS (short, loops in name compression, counts past the end).
class DnsFormatError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct DnsQuestion {
    std::string name; ///< lower case, no trailing dot ("example.com"; "" is the root)
    std::uint16_t type = dns_type::A;
    std::uint16_t qclass = 1;
};

struct DnsRecord {
    std::string name; ///< as DnsQuestion::name
    std::uint16_t type = 0;
    std::uint16_t rclass = 1;
    std::uint32_t ttl = 0;
    /// The record's data as on the wire, except that names inside CNAME and PTR data (and
    /// NS, MX and SOA data) are stored uncompressed so the record can be written into another
    /// message.
    std::vector<std::uint8_t> data;
};

/// One DNS message, parsed (RFC 1035 section 4). The header's flag bits stay as on the wire.
struct DnsMessage {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<DnsQuestion> questions;
    std::vector<DnsRecord> answers;
    std::vector<DnsRecord> authority;
    std::vector<DnsRecord> additional;

    bool is_response() const { return flags & 0x8000; }
    bool truncated() const { return flags & 0x0200; }
    bool recursion_desired() const { return flags & 0x0100; }
    std::uint8_t rcode() const { return flags & 0x000f; }
};

/// Throws DnsFormatError.
DnsMessage parse_dns_message(std::span<const std::uint8_t> wire);
/// The wire form (names in answers compressed against the question's name where they match).
std::vector<std::uint8_t> serialize_dns_message(const DnsMessage &message);

/// A recursive query for one name and type.
DnsMessage make_dns_query(std::string_view name, std::uint16_t type, std::uint16_t id);
/// The answer to `query` with the query's id, question and flags (QR, RD, RA set) and `rcode`.
DnsMessage make_dns_reply(const DnsMessage &query, std::uint8_t rcode = dns_rcode::NoError);

/// The A and AAAA addresses among the answers, in answer order.
std::vector<asio::ip::address> dns_answer_addresses(const DnsMessage &message);
/// The smallest TTL among the answers (or the SOA's minimum for a negative answer); 0 if none.
std::uint32_t dns_min_ttl(const DnsMessage &message);
/// An A or AAAA record for `name` holding `address`.
DnsRecord make_address_record(std::string_view name, const asio::ip::address &address,
                              std::uint32_t ttl);

} // namespace core
