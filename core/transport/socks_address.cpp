/*
 * Converts between a host and port and the SOCKS5 address form: a type byte, then 4 IPv4 bytes, 16
 * IPv6 bytes, or a length-prefixed name, then the port big-endian.
 */
#include "transport/socks_address.h"

#include <algorithm>

#include "common/asio.h"

namespace core {

std::vector<std::uint8_t> SocksAddress::encode() const {
    std::vector<std::uint8_t> out(max_encoded_size);
    // The buffer is made at the longest size and cut to what encode_to wrote.
    out.resize(encode_to(out.data()));
    return out;
}

std::size_t SocksAddress::encode_to(std::uint8_t *out) const {
    std::uint8_t *p = out;
    error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (!ec && ip.is_v4()) {
        *p++ = 1;
        auto b = ip.to_v4().to_bytes();
        p = std::copy(b.begin(), b.end(), p);
    } else if (!ec && ip.is_v6()) {
        *p++ = 4;
        auto b = ip.to_v6().to_bytes();
        p = std::copy(b.begin(), b.end(), p);
    } else {
        // Names longer than 255 bytes are cut to their first 255.
        std::size_t length = std::min<std::size_t>(host.size(), 255);
        *p++ = 3;
        *p++ = static_cast<std::uint8_t>(length);
        p = std::copy_n(host.begin(), length, p);
    }
    *p++ = static_cast<std::uint8_t>(port >> 8);
    *p++ = static_cast<std::uint8_t>(port & 0xFF);
    return static_cast<std::size_t>(p - out);
}

std::optional<SocksAddress> SocksAddress::decode(const std::uint8_t *data, std::size_t size,
                                                 std::size_t &consumed) {
    // Incomplete input and an unknown type both give nullopt, and consumed is set only on success.
    if (size < 1)
        return std::nullopt;
    SocksAddress a;
    std::size_t pos = 1;
    switch (data[0]) {
    case 1: {
        if (size < pos + 4 + 2)
            return std::nullopt;
        asio::ip::address_v4::bytes_type b;
        std::copy(data + pos, data + pos + 4, b.begin());
        a.host = asio::ip::address_v4(b).to_string();
        pos += 4;
        break;
    }
    case 4: {
        if (size < pos + 16 + 2)
            return std::nullopt;
        asio::ip::address_v6::bytes_type b;
        std::copy(data + pos, data + pos + 16, b.begin());
        a.host = asio::ip::address_v6(b).to_string();
        pos += 16;
        break;
    }
    case 3: {
        if (size < 2)
            return std::nullopt;
        std::size_t len = data[1];
        // A zero-length name is refused; 03 05 "a.com" 01 bb decodes to a.com port 443, consumed
        // 9.
        if (len == 0 || size < 2 + len + 2)
            return std::nullopt;
        a.host.assign(reinterpret_cast<const char *>(data + 2), len);
        pos = 2 + len;
        break;
    }
    default:
        return std::nullopt;
    }
    a.port = static_cast<std::uint16_t>((data[pos] << 8) | data[pos + 1]);
    consumed = pos + 2;
    return a;
}

} // namespace core
