#pragma once
#include <cstdint>

#include "inbound/handshake_reader.h"
#include "inbound/inbound_context.h"
#include "transport/deadline.h"
#include "transport/tcp_stream.h"

namespace core {

/// SOCKS5 (CONNECT, user/password) and SOCKS4/4a server side of one client connection.
class SocksInbound {
public:
    /// `reader` holds what the client sent so far (starting with its version byte, 4 or 5);
    /// `deadline` closes the client if the handshake takes too long and is cancelled here
    /// once the handshake is done.
    static awaitable<void> serve(InboundContext &ctx, TcpStream &client, HandshakeReader &reader,
                                 Deadline &deadline, Metadata md);

private:
    static awaitable<void> serve5(InboundContext &ctx, TcpStream &client,
                                  HandshakeReader &reader, Deadline &deadline, Metadata md);
    static awaitable<void> serve4(InboundContext &ctx, TcpStream &client,
                                  HandshakeReader &reader, Deadline &deadline, Metadata md);
};

} // namespace core
