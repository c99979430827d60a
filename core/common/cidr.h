#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/asio.h"

namespace core {

/// An address range written as addr/prefix (a bare address is a single-host range).
class Cidr {
public:
    /// An address as 16 bytes in network order; IPv4 addresses v4-mapped, so that one order
    /// covers both families.
    using Bytes = std::array<std::uint8_t, 16>;
    static Bytes bytes_of(const asio::ip::address &ip);

    static std::optional<Cidr> parse(std::string_view text);
    bool contains(const asio::ip::address &ip) const { return contains(bytes_of(ip)); }
    bool contains(const Bytes &address) const { return first_ <= address && address <= last_; }
    const Bytes &first() const { return first_; }
    const Bytes &last() const { return last_; }

private:
    Bytes first_{};
    Bytes last_{};
};

/// Many ranges asked only whether any contains an address (an ipcidr rule provider, often
/// thousands of ranges): kept sorted and merged, so a lookup is a binary search.
class CidrSet {
public:
    explicit CidrSet(std::vector<Cidr> ranges = {});
    bool contains(const asio::ip::address &ip) const { return contains(Cidr::bytes_of(ip)); }
    bool contains(const Cidr::Bytes &address) const;
    bool empty() const { return spans_.empty(); }

private:
    struct Span {
        Cidr::Bytes first, last;
    };
    std::vector<Span> spans_; ///< sorted by first, disjoint
};

} // namespace core
