#include "transport/socks_address.h"

#include "common/asio.h"

namespace core {

std::vector<std::uint8_t> SocksAddress::encode() const {
    std::vector<std::uint8_t> out;
    error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (!ec && ip.is_v4()) {
        out.push_back(1);
        auto b = ip.to_v4().to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    } else if (!ec && ip.is_v6()) {
        out.push_back(4);
        auto b = ip.to_v6().to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    } else {
        out.push_back(3);
        out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(host.size(), 255)));
        out.insert(out.end(), host.begin(), host.begin() + std::min<std::size_t>(host.size(), 255));
    }
    out.push_back(static_cast<std::uint8_t>(port >> 8));
    out.push_back(static_cast<std::uint8_t>(port & 0xFF));
    return out;
}

std::optional<SocksAddress> SocksAddress::decode(const std::uint8_t *data, std::size_t size,
                                                 std::size_t &consumed) {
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
