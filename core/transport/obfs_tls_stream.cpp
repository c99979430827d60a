/*
 * Client side of simple-obfs's tls mode. The first write is split: as much as fits rides as the
 * session ticket of a generated ClientHello record, and the rest, like every later write, goes out
 * as application-data records of at most max_record bytes. Reads run each chunk from the inner
 * stream through a record-parsing state machine that keeps a partial header and the remaining body
 * length across calls. Records before the server's ChangeCipherSpec are skipped; after it,
 * handshake and data record bodies are moved to the front of the caller's buffer.
 */
#include "transport/obfs_tls_stream.h"

#include <cstring>
#include <ctime>

#include <openssl/rand.h>

#include "transport/framing_error.h"
#include "transport/wire_bytes.h"

namespace core {

namespace {
// TLS record content types; any other type, alerts included, ends reading with an error.
enum : std::uint8_t { kChangeCipherSpec = 0x14, kHandshake = 0x16, kData = 0x17 };

// Fixed parts of the ClientHello, as a browser of the time would send them. The server reads
// the session ticket at a fixed offset, so the session id (32 bytes), the cipher suites (56
// bytes) and the compression methods (one) must keep their sizes.
constexpr std::uint8_t kCipherSuites[] = {
    0xc0, 0x2c, 0xc0, 0x30, 0x00, 0x9f, 0xcc, 0xa9, 0xcc, 0xa8, 0xcc, 0xaa, 0xc0, 0x2b,
    0xc0, 0x2f, 0x00, 0x9e, 0xc0, 0x24, 0xc0, 0x28, 0x00, 0x6b, 0xc0, 0x23, 0xc0, 0x27,
    0x00, 0x67, 0xc0, 0x0a, 0xc0, 0x14, 0x00, 0x39, 0xc0, 0x09, 0xc0, 0x13, 0x00, 0x33,
    0x00, 0x9d, 0x00, 0x9c, 0x00, 0x3d, 0x00, 0x3c, 0x00, 0x35, 0x00, 0x2f, 0x00, 0xff};
// These sizes hold the ticket at the fixed offset the server reads it from.
static_assert(sizeof(kCipherSuites) == 56);
// ec_point_formats, supported_groups, signature_algorithms, encrypt_then_mac and
// extended_master_secret, after the ticket and the server name.
constexpr std::uint8_t kOtherExtensions[] = {
    0x00, 0x0b, 0x00, 0x04, 0x03, 0x01, 0x00, 0x02,                         // point formats
    0x00, 0x0a, 0x00, 0x0a, 0x00, 0x08, 0x00, 0x1d, 0x00, 0x17, 0x00, 0x19, // groups
    0x00, 0x18,                                                             //
    0x00, 0x0d, 0x00, 0x20, 0x00, 0x1e, 0x06, 0x01, 0x06, 0x02, 0x06, 0x03, // signatures
    0x05, 0x01, 0x05, 0x02, 0x05, 0x03, 0x04, 0x01, 0x04, 0x02, 0x04, 0x03, //
    0x03, 0x01, 0x03, 0x02, 0x03, 0x03, 0x02, 0x01, 0x02, 0x02, 0x02, 0x03, //
    0x00, 0x16, 0x00, 0x00,                                                 // encrypt-then-mac
    0x00, 0x17, 0x00, 0x00};                                                // ext. master secret
static_assert(sizeof(kOtherExtensions) == 66);

// Record header, handshake header, version, random, session id, suites, compression, and the
// extensions' length: everything before the ticket.
constexpr std::size_t kHelloFixed = 5 + 4 + 2 + 32 + 33 + 2 + 56 + 2 + 2;
// 5 record header + 4 handshake header + 2 version + 32 random + 33 (id length and 32-byte session
// id) + 2 suites length + 56 suites + 2 compression (count and null) + 2 extensions length = 138.
static_assert(kHelloFixed == 138);

void put_random(std::vector<std::uint8_t> &out, std::size_t n) {
    auto at = out.size();
    out.resize(at + n);
    RAND_bytes(out.data() + at, static_cast<int>(n));
}
} // namespace

// Keeps the record body (total minus the 5-byte header) within max_record: 133 fixed, 4 for the
// ticket extension's type and length, 9 for the server-name headers, the host and 66 other bytes.
// A host of 11 bytes gives 223 fixed bytes and 16161 of room; a host too long for any room gives
// 0.
std::size_t ObfsTlsStream::ticket_room(const std::string &host) {
    std::size_t fixed = kHelloFixed - 5 + 4 + 9 + host.size() + sizeof(kOtherExtensions);
    return fixed < max_record ? max_record - fixed : 0;
}

std::vector<std::uint8_t> ObfsTlsStream::client_hello(const std::string &host,
                                                      std::span<const std::uint8_t> ticket) {
    // Ticket extension: 2 type + 2 length + ticket; server name: 2 type, 2 length, 2 list length,
    // 1 name type, 2 name length = 9, plus the host.
    std::size_t extensions = 4 + ticket.size() + 9 + host.size() + sizeof(kOtherExtensions);
    std::size_t total = kHelloFixed + extensions;
    std::vector<std::uint8_t> out;
    out.reserve(total);
    out.insert(out.end(), {kHandshake, 0x03, 0x01});
    // The record length excludes its own 5-byte header, the handshake length also the 4-byte
    // handshake header.
    append_be16(out, total - 5);
    out.insert(out.end(), {0x01, 0x00}); // ClientHello; 24-bit length, whose top byte is 0
    append_be16(out, total - 9);
    out.insert(out.end(), {0x03, 0x03});
    // The random starts with the current Unix time as four big-endian bytes, followed by 28 random
    // ones.
    auto now = static_cast<std::uint32_t>(std::time(nullptr));
    for (int shift : {24, 16, 8, 0})
        out.push_back(static_cast<std::uint8_t>(now >> shift));
    put_random(out, 28);
    out.push_back(32);
    put_random(out, 32);
    append_be16(out, sizeof(kCipherSuites));
    out.insert(out.end(), std::begin(kCipherSuites), std::end(kCipherSuites));
    out.insert(out.end(), {0x01, 0x00});
    append_be16(out, extensions);
    out.insert(out.end(), {0x00, 0x23}); // session ticket: the first write
    append_be16(out, ticket.size());
    out.insert(out.end(), ticket.begin(), ticket.end());
    out.insert(out.end(), {0x00, 0x00}); // server name
    // For host "a.com" (5 bytes): extension data 10, list 8, name type 0 (host name), name length
    // 5.
    append_be16(out, host.size() + 5);
    append_be16(out, host.size() + 3);
    out.push_back(0x00);
    append_be16(out, host.size());
    out.insert(out.end(), host.begin(), host.end());
    out.insert(out.end(), std::begin(kOtherExtensions), std::end(kOtherExtensions));
    return out;
}

awaitable<void> ObfsTlsStream::write(asio::const_buffer buffer, error_code &ec) {
    ec = {};
    std::span<const std::uint8_t> left(static_cast<const std::uint8_t *>(buffer.data()),
                                       buffer.size());
    if (!hello_sent_) {
        hello_sent_ = true;
        // A first write larger than the ticket room sends its remainder as data records right
        // after the hello; an empty first write still sends a hello with an empty ticket.
        auto first = left.first(std::min(left.size(), ticket_room(host_)));
        auto hello = client_hello(host_, first);
        co_await inner_->write(asio::buffer(hello), ec);
        left = left.subspan(first.size());
    }
    // Stops at the first failed inner write; 40000 bytes go out as records of 16384, 16384 and
    // 7232.
    while (!left.empty() && !ec) {
        auto piece = left.first(std::min(left.size(), max_record));
        // out_ is reused so each record does not allocate anew.
        out_.assign({kData, 0x03, 0x03});
        append_be16(out_, piece.size());
        out_.insert(out_.end(), piece.begin(), piece.end());
        co_await inner_->write(asio::buffer(out_), ec);
        left = left.subspan(piece.size());
    }
}

std::size_t ObfsTlsStream::unwrap(std::uint8_t *data, std::size_t size, error_code &ec) {
    std::size_t in = 0, out = 0;
    while (in < size) {
        if (body_left_ == 0) {
            // A header may arrive split across reads; its bytes are collected until all 5 are in.
            std::size_t take = std::min(header_.size() - header_size_, size - in);
            std::memcpy(header_.data() + header_size_, data + in, take);
            header_size_ += take;
            in += take;
            if (header_size_ < header_.size())
                break;
            header_size_ = 0;
            std::uint8_t type = header_[0];
            std::size_t length = std::size_t(header_[3]) << 8 | header_[4];
            bool known = type == kChangeCipherSpec || type == kHandshake || type == kData;
            // An alert (the server refusing us) is as fatal as anything that is not TLS.
            if (!known || header_[1] != 0x03 || length > max_record + 2048) {
                ec = FramingError::obfs_not_tls;
                return 0;
            }
            if (type == kChangeCipherSpec)
                cipher_changed_ = true;
            // Bodies of ChangeCipherSpec and handshake records before it are skipped; a
            // zero-length record leaves body_left_ at 0, so the next header is read.
            body_is_data_ = type == kData || (type == kHandshake && cipher_changed_);
            body_left_ = length;
            continue;
        }
        std::size_t take = std::min(body_left_, size - in);
        if (body_is_data_) {
            // memmove because output trails input in the same buffer and the ranges may overlap.
            std::memmove(data + out, data + in, take);
            out += take;
        }
        in += take;
        body_left_ -= take;
    }
    return out;
}

awaitable<std::size_t> ObfsTlsStream::read_some(asio::mutable_buffer buffer, error_code &ec) {
    auto *data = static_cast<std::uint8_t *>(buffer.data());
    // The loop below returns only on data or an error, so an empty buffer is answered here.
    if (buffer.size() == 0) {
        ec = {};
        co_return 0;
    }
    for (;;) {
        std::size_t n = co_await inner_->read_some(buffer, ec);
        if (ec) {
            // An end of stream inside a header or body is reported as truncation; one between
            // records stays eof.
            if (ec == asio::error::eof && (header_size_ > 0 || body_left_ > 0))
                ec = FramingError::obfs_truncated;
            co_return 0;
        }
        std::size_t out = unwrap(data, n, ec);
        if (ec || out > 0)
            co_return out;
        // Only framing or the server's hello so far: read on.
    }
}

} // namespace core
