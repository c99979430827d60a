#pragma once
#include <optional>
#include <string_view>

#include "common/asio.h"

namespace core {

/// An address range written as addr/prefix (a bare address is a single-host range).
class Cidr {
public:
    static std::optional<Cidr> parse(std::string_view text);
    bool contains(const asio::ip::address &ip) const;

private:
    asio::ip::address_v6 base_; ///< IPv4 ranges are stored v4-mapped
    int prefix_ = 128;
};

} // namespace core
