#pragma once
#include <memory>

#include "transport/socks_address.h"
#include "transport/stream.h"

namespace core {

/// A UDP path to any target through one outbound (DIRECT, a SOCKS5 relay, ...).
class PacketConn {
public:
    virtual ~PacketConn() = default;
    virtual awaitable<void> send_to(const SocksAddress &target, asio::const_buffer data,
                                    error_code &ec) = 0;
    /// One datagram; `from` is the address it came from.
    virtual awaitable<std::size_t> receive_from(asio::mutable_buffer buffer, SocksAddress &from,
                                                error_code &ec) = 0;
    virtual void close() = 0;
};

using PacketConnPtr = std::unique_ptr<PacketConn>;

} // namespace core
