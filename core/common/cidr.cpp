#include "common/cidr.h"

#include "common/parse_int.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace core {

Cidr::Bytes Cidr::bytes_of(const asio::ip::address &ip) {
    if (ip.is_v4())
        return asio::ip::make_address_v6(asio::ip::v4_mapped, ip.to_v4()).to_bytes();
    return ip.to_v6().to_bytes(); // the scope id is not part of the bytes
}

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
        auto parsed = parse_int(text.substr(slash + 1), 0, max);
        if (!parsed)
            return std::nullopt;
        prefix = *parsed;
    }
    int bits = ip.is_v4() ? prefix + 96 : prefix;
    Cidr c;
    c.first_ = c.last_ = bytes_of(ip);
    for (std::size_t i = 0; i < 16; ++i, bits -= 8) {
        unsigned mask = bits >= 8 ? 0xFF : bits <= 0 ? 0 : (0xFF << (8 - bits)) & 0xFF;
        c.first_[i] = static_cast<std::uint8_t>(c.first_[i] & mask);
        c.last_[i] = static_cast<std::uint8_t>(c.last_[i] | (~mask & 0xFF));
    }
    return c;
}

CidrSet::CidrSet(std::vector<Cidr> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const Cidr &a, const Cidr &b) { return a.first() < b.first(); });
    for (const auto &r : ranges) {
        if (!spans_.empty() && r.first() <= spans_.back().last) {
            spans_.back().last = std::max(spans_.back().last, r.last());
            continue;
        }
        spans_.push_back({r.first(), r.last()});
    }
}

bool CidrSet::contains(const Cidr::Bytes &address) const {
    // The last span starting at or before the address is the only one that can hold it.
    auto after = std::upper_bound(spans_.begin(), spans_.end(), address,
                                  [](const Cidr::Bytes &a, const Span &s) { return a < s.first; });
    return after != spans_.begin() && address <= std::prev(after)->last;
}

} // namespace core
