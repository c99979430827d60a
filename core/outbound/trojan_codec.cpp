#include "outbound/trojan_codec.h"

#include <openssl/evp.h>

namespace core {

namespace {
class TrojanCategory final : public boost::system::error_category {
public:
    const char *name() const noexcept override { return "trojan"; }
    std::string message(int code) const override {
        switch (static_cast<TrojanError>(code)) {
        case TrojanError::bad_udp_frame:
            return "the server sent a malformed UDP frame";
        case TrojanError::truncated_udp_frame:
            return "the server ended the stream inside a UDP frame";
        }
        return "Trojan error";
    }
};
} // namespace

const boost::system::error_category &trojan_category() {
    static const TrojanCategory category;
    return category;
}

std::string trojan_password_hash(const std::string &password) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(password.data(), password.size(), digest, &size, EVP_sha224(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned i = 0; i < size; ++i) {
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 0x0F]);
    }
    return hex;
}

std::vector<std::uint8_t> trojan_request_header(const std::string &password_hash,
                                                TrojanCommand command,
                                                const SocksAddress &target) {
    std::vector<std::uint8_t> out(password_hash.begin(), password_hash.end());
    out.reserve(out.size() + 2 + 1 + SocksAddress::max_encoded_size + 2);
    out.push_back('\r');
    out.push_back('\n');
    out.push_back(static_cast<std::uint8_t>(command));
    auto address = target.encode();
    out.insert(out.end(), address.begin(), address.end());
    out.push_back('\r');
    out.push_back('\n');
    return out;
}

std::size_t encode_trojan_udp_header(const SocksAddress &address, std::uint16_t length,
                                     std::uint8_t *out) {
    std::size_t n = address.encode_to(out);
    out[n++] = static_cast<std::uint8_t>(length >> 8);
    out[n++] = static_cast<std::uint8_t>(length & 0xFF);
    out[n++] = '\r';
    out[n++] = '\n';
    return n;
}

std::size_t trojan_udp_header_size(const std::uint8_t *data, std::size_t size, error_code &ec) {
    ec = {};
    if (size < 1)
        return 1;
    constexpr std::size_t tail = 2 + 2 + 2; // port, length, CRLF
    switch (data[0]) {
    case 1:
        return 1 + 4 + tail;
    case 4:
        return 1 + 16 + tail;
    case 3:
        if (size < 2)
            return 2;
        return 2 + std::size_t(data[1]) + tail;
    default:
        ec = TrojanError::bad_udp_frame;
        return 0;
    }
}

TrojanUdpHeader decode_trojan_udp_header(const std::uint8_t *data, std::size_t size,
                                         error_code &ec) {
    ec = {};
    TrojanUdpHeader header;
    std::size_t used = 0;
    auto address = SocksAddress::decode(data, size, used);
    if (!address || size != used + 4 || data[used + 2] != '\r' || data[used + 3] != '\n') {
        ec = TrojanError::bad_udp_frame;
        return header;
    }
    header.address = std::move(*address);
    header.length = static_cast<std::uint16_t>(data[used] << 8 | data[used + 1]);
    return header;
}

} // namespace core
