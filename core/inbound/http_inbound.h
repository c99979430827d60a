#pragma once
#include <string>

#include "inbound/inbound_context.h"
#include "transport/tcp_stream.h"

namespace core {

/// HTTP proxy server side of one client connection: CONNECT tunnels and absolute-URI
/// forwarding with keep-alive (requests and answers framed by Content-Length or chunking).
class HttpInbound {
public:
    /// `buffer` holds bytes already read from the client.
    static awaitable<void> serve(InboundContext &ctx, TcpStream &client, std::string buffer,
                                 Metadata md);
};

} // namespace core
