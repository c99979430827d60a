#include "outbound/transport_options.h"

#include <stdexcept>

#include <openssl/rand.h>

#include "common/ascii.h"
#include "transport/h2_stream.h"

namespace core {

std::optional<TransportOptions> read_transport_options(const EntryFields &c,
                                                       const ServerOptions &server,
                                                       bool tls_default, std::string &problem) {
    TransportOptions t;
    t.tls = c.node["tls"] ? entry_flag(c, "tls") : tls_default;
    t.tls_options.server_name = server.sni.empty() ? server.server : server.sni;
    t.tls_options.skip_cert_verify = server.skip_cert_verify;
    if (auto alpn = c.node["alpn"]; alpn && alpn.IsSequence()) {
        for (const auto &item : alpn)
            if (item.IsScalar() && !item.Scalar().empty() && item.Scalar().size() < 256)
                t.tls_options.alpn.push_back(item.Scalar());
    }
    t.client_fingerprint = entry_text(c, "client-fingerprint");

    auto network = ascii_lower(entry_text(c, "network"));
    if (network.empty() || network == "tcp") {
        t.network = TransportOptions::Network::tcp;
    } else if (network == "ws") {
        t.network = TransportOptions::Network::ws;
        SubOptions ws(c, "ws-opts");
        t.ws.path = ws.text("path", "/");
        t.ws.headers = ws.fields("headers");
        t.ws.host = server.sni.empty() ? server.server : server.sni;
        auto early = ws.number("max-early-data", 0);
        t.ws_max_early_data = early > 0 ? static_cast<std::size_t>(early) : 0;
        t.ws_early_data_header = ws.text("early-data-header-name");
        t.ws.max_early_data = t.ws_max_early_data;
        t.ws.early_data_header = t.ws_early_data_header;
        bool headers_safe = true;
        for (const auto &[key, value] : t.ws.headers)
            headers_safe = headers_safe && !key.empty() && header_safe(key) &&
                           header_safe(value, true);
        if (t.ws.path.front() != '/' || !header_safe(t.ws.path)) {
            problem = "ws-opts path '" + t.ws.path + "' is not a URL path";
            return std::nullopt;
        }
        if (!headers_safe || !header_safe(t.ws_early_data_header)) {
            problem = "ws-opts headers hold a line break or an empty name";
            return std::nullopt;
        }
    } else if (network == "h2") {
        t.network = TransportOptions::Network::h2;
        SubOptions h2(c, "h2-opts");
        t.h2.hosts = h2.texts("host");
        t.h2.path = h2.text("path", "/");
        t.tls = true; // HTTP/2 transports run over TLS only
        if (t.tls_options.alpn.empty())
            t.tls_options.alpn = {"h2"};
        if (t.h2.path.empty() || t.h2.path.front() != '/' || !header_safe(t.h2.path)) {
            problem = "h2-opts path '" + t.h2.path + "' is not a URL path";
            return std::nullopt;
        }
        for (const auto &host : t.h2.hosts)
            if (host.empty() || host.size() > 253 || !header_safe(host)) {
                problem = "h2-opts host '" + host + "' is not a server name";
                return std::nullopt;
            }
    } else if (network == "grpc") {
        problem = "network grpc is not supported yet";
        return std::nullopt;
    } else {
        problem = "network '" + network + "' is not supported";
        return std::nullopt;
    }
    return t;
}

namespace {
/// One of `h2-opts.host` at random for each connection, as v2ray's clients do; the TLS
/// server name when the list is empty.
std::string pick_h2_host(const TransportOptions &options) {
    const auto &hosts = options.h2.hosts;
    if (hosts.empty())
        return options.tls_options.server_name;
    std::uint32_t draw = 0;
    RAND_bytes(reinterpret_cast<unsigned char *>(&draw), sizeof draw);
    return hosts[draw % hosts.size()];
}
} // namespace

awaitable<StreamPtr> open_transport(StreamPtr stream, const TransportOptions &options) {
    if (options.tls)
        stream = co_await TlsStream::connect(std::move(stream), options.tls_options);
    switch (options.network) {
    case TransportOptions::Network::tcp:
        break;
    case TransportOptions::Network::ws:
        stream = co_await WebSocketStream::connect(std::move(stream), options.ws);
        break;
    case TransportOptions::Network::h2:
        stream = co_await H2Stream::connect(std::move(stream), pick_h2_host(options),
                                            options.h2.path);
        break;
    case TransportOptions::Network::grpc:
        throw std::runtime_error("gRPC transport is not supported");
    }
    co_return stream;
}

} // namespace core
