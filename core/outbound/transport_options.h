#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "outbound/entry_fields.h"
#include "transport/tls_stream.h"
#include "transport/websocket_stream.h"

namespace core {

/// What a node's `h2-opts` ask of its HTTP/2 stream.
struct H2Options {
    std::vector<std::string> hosts; ///< one is picked per connection; empty: the server name
    std::string path = "/";         ///< requested with PUT; the body carries the client's bytes
};

/// How a VMess, VLESS or Trojan node's bytes reach its server below the protocol: TLS when on,
/// then plain, a WebSocket or an HTTP/2 stream.
struct TransportOptions {
    enum class Network { tcp, ws, h2, grpc };
    Network network = Network::tcp;
    bool tls = false;
    TlsOptions tls_options;
    WebSocketOptions ws;
    /// `ws-opts.max-early-data`: this many first bytes go with the WebSocket handshake
    /// (in `early-data-header-name`, or the URL path when that is empty); 0: none. Copied
    /// into `ws`, which the WebSocket stream reads.
    std::size_t ws_max_early_data = 0;
    std::string ws_early_data_header;
    H2Options h2;
    /// `client-fingerprint`: read, not imitated (the core sends its own TLS hello).
    std::string client_fingerprint;
};

/// Reads `network`, `tls`, `sni`/`servername`, `alpn`, `skip-cert-verify`, `client-fingerprint`,
/// `ws-opts` and `h2-opts` of a node whose server is `server`. `tls_default` is the TLS setting
/// when the entry has no `tls` key (Trojan always speaks TLS). nullopt with the reason in
/// `problem` when the node asks for a transport this core does not speak.
std::optional<TransportOptions> read_transport_options(const EntryFields &c,
                                                       const ServerOptions &server,
                                                       bool tls_default, std::string &problem);

/// Wraps a stream to the server in the node's transport layers (TLS, then WebSocket or
/// HTTP/2). Throws std::runtime_error with the reason when a layer's handshake fails.
awaitable<StreamPtr> open_transport(StreamPtr stream, const TransportOptions &options);

} // namespace core
