#pragma once
#include <cstdint>
#include <optional>

#include "inbound/handshake_reader.h"
#include "inbound/inbound_context.h"
#include "transport/deadline.h"
#include "transport/tcp_stream.h"

namespace core {

/// SOCKS5 (CONNECT, user/password) and SOCKS4/4a server side of one client connection.
class SocksInbound {
public:
    /// A CONNECT that reached its target: the caller relays it.
    struct Connected {
        Dialed dialed;
        Metadata md;
    };

    /// Runs the handshake. `reader` holds what the client sent so far (starting with its
    /// version byte, 4 or 5) and keeps any bytes sent past it; `deadline` closes the client
    /// if the handshake takes too long and is cancelled here once it is done. Serves a UDP
    /// ASSOCIATE to its end. Returns the connection to relay, if any: relaying outside this
    /// frame keeps the handshake's state out of memory for the connection's life.
    static awaitable<std::optional<Connected>> serve(InboundContext &ctx, TcpStream &client,
                                                     HandshakeReader &reader, Deadline &deadline,
                                                     Metadata md);

private:
    static awaitable<std::optional<Connected>> serve5(InboundContext &ctx, TcpStream &client,
                                                      HandshakeReader &reader,
                                                      Deadline &deadline, Metadata md);
    static awaitable<std::optional<Connected>> serve4(InboundContext &ctx, TcpStream &client,
                                                      HandshakeReader &reader,
                                                      Deadline &deadline, Metadata md);
};

} // namespace core
