#pragma once
#include <cstdint>

#include "inbound/inbound_context.h"
#include "transport/tcp_stream.h"

namespace core {

/// SOCKS5 (CONNECT, user/password) and SOCKS4/4a server side of one client connection.
class SocksInbound {
public:
    /// `version` is the first byte, already read (4 or 5).
    static awaitable<void> serve(InboundContext &ctx, TcpStream &client, std::uint8_t version,
                                 Metadata md);

private:
    static awaitable<void> serve5(InboundContext &ctx, TcpStream &client, Metadata md);
    static awaitable<void> serve4(InboundContext &ctx, TcpStream &client, Metadata md);
};

} // namespace core
