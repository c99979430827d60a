#pragma once
#include "inbound/inbound_context.h"
#include "transport/tcp_stream.h"

namespace core {

/// One SOCKS5 UDP ASSOCIATE: a UDP port for the client, datagrams routed per destination
/// (each destination its own tracked connection), alive while the TCP control connection is.
class UdpAssociation {
public:
    static awaitable<void> serve(InboundContext &ctx, TcpStream &control, Metadata md);
};

} // namespace core
