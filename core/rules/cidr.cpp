#include "rules/cidr.h"

#include <charconv>
#include <string>

namespace core {

namespace {
asio::ip::address_v6 to_v6(const asio::ip::address &ip) {
    if (ip.is_v4())
        return asio::ip::make_address_v6(asio::ip::v4_mapped, ip.to_v4());
    auto v6 = ip.to_v6();
    v6.scope_id(0);
    return v6;
}
} // namespace

std::optional<Cidr> Cidr::parse(std::string_view text) {
    auto slash = text.find('/');
    std::string addr(text.substr(0, slash));
    error_code ec;
    auto ip = asio::ip::make_address(addr, ec);
    if (ec)
        return std::nullopt;
    int max = ip.is_v4() ? 32 : 128;
    int prefix = max;
    if (slash != std::string_view::npos) {
        auto p = text.substr(slash + 1);
        auto [ptr, err] = std::from_chars(p.data(), p.data() + p.size(), prefix);
        if (err != std::errc() || ptr != p.data() + p.size() || prefix < 0 || prefix > max)
            return std::nullopt;
    }
    Cidr c;
    c.base_ = to_v6(ip);
    c.prefix_ = ip.is_v4() ? prefix + 96 : prefix;
    return c;
}

bool Cidr::contains(const asio::ip::address &ip) const {
    auto a = to_v6(ip).to_bytes();
    auto b = base_.to_bytes();
    int bits = prefix_;
    for (std::size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        unsigned char mask = bits >= 8 ? 0xFF : static_cast<unsigned char>(0xFF << (8 - bits));
        if ((a[i] & mask) != (b[i] & mask))
            return false;
    }
    return true;
}

} // namespace core
