/*
 * Converts DNS messages between wire bytes and DnsMessage. DnsWireReader walks the bytes with
 * bounds checks, follows compression pointers only backwards so that every name read ends, and
 * turns each name into lower-case text. For record types that embed names (CNAME, PTR, NS, MX,
 * SOA), it rewrites the data uncompressed so the record can be copied into another message.
 * DnsWireWriter builds outgoing bytes, compressing question and owner names against suffixes it
 * has already written. The remaining helpers build queries and replies, and read addresses and
 * TTLs out of answers.
 */
#include "dns/dns_message.h"

#include <algorithm>
#include <map>

#include "common/ascii.h"

namespace core {

namespace {

// The id, the flags and four section counts, two bytes each.
constexpr std::size_t kDnsHeaderSize = 12;
constexpr std::size_t kDnsMaxNameWire = 255; ///< a name's wire form, root label included
constexpr std::size_t kDnsMaxLabel = 63;
constexpr std::uint16_t kDnsFlagQr = 0x8000;
constexpr std::uint16_t kDnsFlagRd = 0x0100;
constexpr std::uint16_t kDnsFlagRa = 0x0080;
// Bits 11 to 14, the opcode, which replies copy from the query.
constexpr std::uint16_t kDnsOpcodeMask = 0x7800;
constexpr std::uint16_t kDnsTypeNs = 2;
constexpr std::uint16_t kDnsTypeMx = 15;

/// Bounds-checked reads over one message; every overrun is a DnsFormatError.
class DnsWireReader {
public:
    explicit DnsWireReader(std::span<const std::uint8_t> wire) : wire_(wire) {}

    std::size_t offset() const { return at_; }
    // Cannot underflow: every advance of at_ is bounds-checked first, by need() or inside
    // name_wire.
    std::size_t remaining() const { return wire_.size() - at_; }

    std::uint8_t u8() {
        need(1, "a field");
        return wire_[at_++];
    }
    std::uint16_t u16() {
        need(2, "a field");
        // Big-endian: the bytes 01 BB read as 0x01BB, which is 443.
        std::uint16_t v = static_cast<std::uint16_t>(wire_[at_] << 8 | wire_[at_ + 1]);
        at_ += 2;
        return v;
    }
    std::uint32_t u32() {
        // hi is read in its own statement because two u16() calls in one expression would run in
        // no fixed order.
        std::uint32_t hi = u16();
        return hi << 16 | u16();
    }
    std::span<const std::uint8_t> bytes(std::size_t size, const char *what) {
        need(size, what);
        auto out = wire_.subspan(at_, size);
        at_ += size;
        return out;
    }

    /// Reads the name at the current offset and appends its labels, uncompressed and in wire
    /// form (ending with the root label), to `out`. Pointers must point before the place they
    /// sit, so a chain of them always ends.
    void name_wire(std::vector<std::uint8_t> &out) {
        // A local cursor is used so that following a pointer does not move at_ until the whole
        // name is read.
        std::size_t at = at_;
        std::size_t resume = 0; // where reading goes on after the first pointer
        std::size_t written = 0;
        bool jumped = false;
        while (true) {
            if (at >= wire_.size())
                throw DnsFormatError("DNS message: a name runs past the end");
            std::uint8_t length = wire_[at];
            // With the top two bits set, a 14-bit offset spans this byte and the next one: C0 0C
            // points to offset 12, where the first question's name starts.
            if ((length & 0xC0) == 0xC0) {
                if (at + 1 >= wire_.size())
                    throw DnsFormatError("DNS message: a name pointer runs past the end");
                std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | wire_[at + 1];
                // Requiring target < at makes every jump go strictly backwards, so a chain of
                // pointers cannot loop.
                if (target >= at)
                    throw DnsFormatError("DNS message: a name pointer does not point back");
                // Only the first pointer decides where the caller's cursor goes on: two bytes past
                // that pointer.
                if (!jumped) {
                    resume = at + 2;
                    jumped = true;
                }
                at = target;
                continue;
            }
            // The 01 and 10 prefixes mark other label types, which are refused.
            if (length & 0xC0)
                throw DnsFormatError("DNS message: unknown label type");
            // Bytes written are counted across jumps, so a name pieced together from pointers is
            // held to 255 bytes as well.
            if (written + 1 + length > kDnsMaxNameWire)
                throw DnsFormatError("DNS message: a name is longer than 255 bytes");
            if (at + 1 + length > wire_.size())
                throw DnsFormatError("DNS message: a label runs past the end");
            out.insert(out.end(), wire_.begin() + static_cast<std::ptrdiff_t>(at),
                       wire_.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
            written += 1 + length;
            at += 1 + length;
            // The zero-length root label has been appended too, ending the wire form.
            if (length == 0)
                break;
        }
        at_ = jumped ? resume : at;
    }

    /// The name at the current offset as text: lower case, labels joined by '.', no trailing
    /// dot ("" for the root).
    std::string name() {
        std::vector<std::uint8_t> wire;
        name_wire(wire);
        std::string text;
        // Steps from one length byte to the next: 07 "example" 03 "com" 00 gives example.com, and
        // a lone 00 gives "".
        for (std::size_t i = 0; wire[i] != 0; i += 1 + wire[i]) {
            if (!text.empty())
                text.push_back('.');
            for (std::size_t k = 1; k <= wire[i]; ++k) {
                char c = static_cast<char>(wire[i + k]);
                // A dot inside a label could not be told apart from a separator, so the name
                // would come back as another one when written out again.
                if (c == '.')
                    throw DnsFormatError("DNS message: a label contains a dot");
                text.push_back(c);
            }
        }
        return ascii_lower(std::move(text));
    }

private:
    void need(std::size_t size, const char *what) const {
        if (size > remaining())
            throw DnsFormatError(std::string("DNS message: ") + what + " runs past the end");
    }

    std::span<const std::uint8_t> wire_;
    std::size_t at_ = 0;
};

/// Record data with the names inside it (types that may compress them) made plain.
std::vector<std::uint8_t> dns_read_record_data(DnsWireReader &in, std::uint16_t type,
                                               std::size_t size) {
    // Where the record's data must end; each case that reads names must land exactly here.
    std::size_t end = in.offset() + size;
    std::vector<std::uint8_t> data;
    auto check_end = [&] {
        if (in.offset() != end)
            throw DnsFormatError("DNS message: record data does not match its length");
    };
    switch (type) {
    case dns_type::CNAME:
    case dns_type::PTR:
    case kDnsTypeNs:
        // Names come out expanded, so data may end up longer than `size`.
        in.name_wire(data);
        check_end();
        return data;
    case kDnsTypeMx: {
        auto preference = in.bytes(2, "MX data");
        data.assign(preference.begin(), preference.end());
        in.name_wire(data);
        check_end();
        return data;
    }
    case dns_type::SOA: {
        in.name_wire(data); // primary server
        in.name_wire(data); // responsible mailbox
        // Serial, refresh, retry, expire and minimum: five 32-bit numbers.
        auto numbers = in.bytes(20, "SOA data");
        data.insert(data.end(), numbers.begin(), numbers.end());
        check_end();
        return data;
    }
    default: {
        // Any other type is copied raw, and any names inside it stay as received.
        auto raw = in.bytes(size, "record data");
        return {raw.begin(), raw.end()};
    }
    }
}

std::vector<DnsRecord> dns_read_records(DnsWireReader &in, std::uint16_t count) {
    std::vector<DnsRecord> records;
    // Each record takes at least 11 bytes: a count larger than what is left is a lie, and
    // reserving for it would let a 12-byte message ask for megabytes.
    if (count > in.remaining() / 11)
        throw DnsFormatError("DNS message: record count runs past the end");
    records.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        DnsRecord record;
        record.name = in.name();
        record.type = in.u16();
        record.rclass = in.u16();
        record.ttl = in.u32();
        std::uint16_t size = in.u16();
        if (size > in.remaining())
            throw DnsFormatError("DNS message: record data runs past the end");
        record.data = dns_read_record_data(in, record.type, size);
        records.push_back(std::move(record));
    }
    return records;
}

/// Writes a message, compressing owner names against names written before them.
class DnsWireWriter {
public:
    void u16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
        out_.push_back(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }

    // Each suffix is looked up from the whole name down, and the first one already written becomes
    // a pointer that ends the name: a.example.com written after example.com comes out as 01 'a'
    // followed by a C0 pointer.
    void name(std::string_view text) {
        auto labels = split(text);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            std::string suffix = join(labels, i);
            if (auto found = offsets_.find(suffix); found != offsets_.end()) {
                u16(static_cast<std::uint16_t>(0xC000 | found->second));
                return;
            }
            // An offset of 0x3FFF or beyond would not fit the 14-bit pointer, so such a suffix is
            // written but not remembered.
            if (out_.size() < 0x3FFF)
                offsets_.emplace(std::move(suffix), static_cast<std::uint16_t>(out_.size()));
            out_.push_back(static_cast<std::uint8_t>(labels[i].size()));
            out_.insert(out_.end(), labels[i].begin(), labels[i].end());
        }
        // The root terminator; the root name "" writes only this byte.
        out_.push_back(0);
    }

    void record(const DnsRecord &record) {
        name(record.name);
        u16(record.type);
        u16(record.rclass);
        u32(record.ttl);
        if (record.data.size() > 0xFFFF)
            throw DnsFormatError("DNS message: record data longer than 65535 bytes");
        u16(static_cast<std::uint16_t>(record.data.size()));
        out_.insert(out_.end(), record.data.begin(), record.data.end());
    }

    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    /// The labels of a name as stored ("" is the root); a name the wire cannot carry throws.
    static std::vector<std::string_view> split(std::string_view text) {
        // A trailing dot is accepted and dropped, so "example.com." and "example.com" write alike.
        if (!text.empty() && text.back() == '.')
            text.remove_suffix(1);
        std::vector<std::string_view> labels;
        if (text.empty())
            return labels;
        // Starts at 1 for the root label.
        std::size_t wire_size = 1;
        while (true) {
            auto dot = text.find('.');
            auto label = text.substr(0, dot);
            // Catches a leading or doubled dot, as in "a..b".
            if (label.empty())
                throw DnsFormatError("DNS name has an empty label: " + std::string(text));
            if (label.size() > kDnsMaxLabel)
                throw DnsFormatError("DNS name has a label longer than 63 bytes");
            wire_size += 1 + label.size();
            labels.push_back(label);
            if (dot == std::string_view::npos)
                break;
            text.remove_prefix(dot + 1);
        }
        if (wire_size > kDnsMaxNameWire)
            throw DnsFormatError("DNS name is longer than 255 bytes");
        return labels;
    }
    static std::string join(const std::vector<std::string_view> &labels, std::size_t from) {
        std::string key;
        for (std::size_t i = from; i < labels.size(); ++i) {
            // Lower case, so names differing only in case share one pointer target.
            key += ascii_lower(std::string(labels[i]));
            key.push_back('.');
        }
        return key;
    }

    std::vector<std::uint8_t> out_;
    std::map<std::string, std::uint16_t> offsets_; ///< lower-case suffix "a.b." → where written
};

// Section counts are 16-bit header fields.
std::uint16_t dns_section_count(std::size_t size) {
    if (size > 0xFFFF)
        throw DnsFormatError("DNS message: more than 65535 entries in a section");
    return static_cast<std::uint16_t>(size);
}

std::string dns_plain_name(std::string_view name) {
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return ascii_lower(std::string(name));
}

} // namespace

DnsMessage parse_dns_message(std::span<const std::uint8_t> wire) {
    if (wire.size() < kDnsHeaderSize)
        throw DnsFormatError("DNS message: shorter than its header");
    DnsWireReader in(wire);
    DnsMessage message;
    message.id = in.u16();
    message.flags = in.u16();
    std::uint16_t questions = in.u16();
    std::uint16_t answers = in.u16();
    std::uint16_t authority = in.u16();
    std::uint16_t additional = in.u16();
    // A question needs at least a one-byte root name plus its type and class.
    if (questions > in.remaining() / 5) // a question takes at least 5 bytes
        throw DnsFormatError("DNS message: question count runs past the end");
    message.questions.reserve(questions);
    for (std::uint16_t i = 0; i < questions; ++i) {
        DnsQuestion question;
        question.name = in.name();
        question.type = in.u16();
        question.qclass = in.u16();
        message.questions.push_back(std::move(question));
    }
    // The sections follow each other on the wire, so they are read in this order with the one
    // cursor.
    message.answers = dns_read_records(in, answers);
    message.authority = dns_read_records(in, authority);
    message.additional = dns_read_records(in, additional);
    // Bytes after the last record are ignored, as resolvers do.
    return message;
}

std::vector<std::uint8_t> serialize_dns_message(const DnsMessage &message) {
    DnsWireWriter out;
    out.u16(message.id);
    out.u16(message.flags);
    out.u16(dns_section_count(message.questions.size()));
    out.u16(dns_section_count(message.answers.size()));
    out.u16(dns_section_count(message.authority.size()));
    out.u16(dns_section_count(message.additional.size()));
    for (const auto &question : message.questions) {
        out.name(question.name);
        out.u16(question.type);
        out.u16(question.qclass);
    }
    for (const auto *section : {&message.answers, &message.authority, &message.additional})
        for (const auto &record : *section)
            out.record(record);
    return out.take();
}

DnsMessage make_dns_query(std::string_view name, std::uint16_t type, std::uint16_t id) {
    DnsMessage query;
    query.id = id;
    // Only RD is set; the name is stored in the plain form questions use, with class 1 (IN).
    query.flags = kDnsFlagRd;
    query.questions.push_back({dns_plain_name(name), type, 1});
    return query;
}

DnsMessage make_dns_reply(const DnsMessage &query, std::uint8_t rcode) {
    DnsMessage reply;
    reply.id = query.id;
    // Copies opcode and RD from the query and sets QR and RA; the rcode is masked to four bits, so
    // NXDOMAIN for a query with RD gives flags 0x8183.
    reply.flags = static_cast<std::uint16_t>(kDnsFlagQr | (query.flags & kDnsOpcodeMask) |
                                             (query.flags & kDnsFlagRd) | kDnsFlagRa |
                                             (rcode & 0x0F));
    reply.questions = query.questions;
    return reply;
}

std::vector<asio::ip::address> dns_answer_addresses(const DnsMessage &message) {
    std::vector<asio::ip::address> out;
    for (const auto &record : message.answers) {
        // A record of the right type but the wrong data size is skipped.
        if (record.type == dns_type::A && record.data.size() == 4) {
            asio::ip::address_v4::bytes_type bytes;
            std::copy(record.data.begin(), record.data.end(), bytes.begin());
            out.emplace_back(asio::ip::address_v4(bytes));
        } else if (record.type == dns_type::AAAA && record.data.size() == 16) {
            asio::ip::address_v6::bytes_type bytes;
            std::copy(record.data.begin(), record.data.end(), bytes.begin());
            out.emplace_back(asio::ip::address_v6(bytes));
        }
    }
    return out;
}

std::uint32_t dns_min_ttl(const DnsMessage &message) {
    if (!message.answers.empty()) {
        // The minimum over all answers: TTLs of 300 and 60 give 60.
        std::uint32_t ttl = message.answers.front().ttl;
        for (const auto &record : message.answers)
            ttl = std::min(ttl, record.ttl);
        return ttl;
    }
    // A negative answer is kept for the smaller of the SOA's own TTL and its MINIMUM field,
    // the last four bytes of its data.
    for (const auto &record : message.authority) {
        // 22 bytes, that is two root names and the 20 numeric bytes, is the smallest SOA data that
        // can be read.
        if (record.type != dns_type::SOA || record.data.size() < 22)
            continue;
        const auto *m = record.data.data() + record.data.size() - 4;
        std::uint32_t minimum = std::uint32_t(m[0]) << 24 | std::uint32_t(m[1]) << 16 |
                                std::uint32_t(m[2]) << 8 | m[3];
        return std::min(record.ttl, minimum);
    }
    // 0 when there are no answers and no usable SOA record.
    return 0;
}

DnsRecord make_address_record(std::string_view name, const asio::ip::address &address,
                              std::uint32_t ttl) {
    DnsRecord record;
    record.name = dns_plain_name(name);
    record.ttl = ttl;
    if (address.is_v4()) {
        record.type = dns_type::A;
        auto bytes = address.to_v4().to_bytes();
        record.data.assign(bytes.begin(), bytes.end());
    } else {
        record.type = dns_type::AAAA;
        auto bytes = address.to_v6().to_bytes();
        record.data.assign(bytes.begin(), bytes.end());
    }
    return record;
}

} // namespace core
