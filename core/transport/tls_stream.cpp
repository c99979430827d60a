#include "transport/tls_stream.h"

#include <stdexcept>

#include <openssl/ssl.h>

namespace core {

namespace {
asio::ssl::context &client_context(bool verify) {
    static asio::ssl::context verifying = [] {
        asio::ssl::context ctx(asio::ssl::context::tls_client);
        ctx.set_default_verify_paths();
        ctx.set_verify_mode(asio::ssl::verify_peer);
        return ctx;
    }();
    static asio::ssl::context trusting = [] {
        asio::ssl::context ctx(asio::ssl::context::tls_client);
        ctx.set_verify_mode(asio::ssl::verify_none);
        return ctx;
    }();
    return verify ? verifying : trusting;
}
} // namespace

awaitable<StreamPtr> TlsStream::connect(StreamPtr inner, const TlsOptions &options) {
    std::unique_ptr<TlsStream> tls(
        new TlsStream(std::move(inner), client_context(!options.skip_cert_verify)));
    auto *ssl = tls->stream_.native_handle();
    if (!options.server_name.empty()) {
        SSL_set_tlsext_host_name(ssl, options.server_name.c_str());
        if (!options.skip_cert_verify) {
            SSL_set1_host(ssl, options.server_name.c_str());
        }
    }
    if (!options.alpn.empty()) {
        std::string wire; // each protocol name prefixed by its length
        for (const auto &protocol : options.alpn) {
            wire.push_back(static_cast<char>(protocol.size()));
            wire += protocol;
        }
        SSL_set_alpn_protos(ssl, reinterpret_cast<const unsigned char *>(wire.data()),
                            static_cast<unsigned>(wire.size()));
    }
    error_code ec;
    co_await tls->stream_.async_handshake(asio::ssl::stream_base::client, ec_awaitable(ec));
    if (ec)
        throw std::runtime_error("TLS handshake failed: " + ec.message());
    co_return tls;
}

awaitable<std::size_t> TlsStream::read_some(asio::mutable_buffer buffer, error_code &ec) {
    ec = {};
    co_return co_await stream_.async_read_some(buffer, ec_awaitable(ec));
}

awaitable<void> TlsStream::write(asio::const_buffer buffer, error_code &ec) {
    ec = {};
    co_await asio::async_write(stream_, buffer, ec_awaitable(ec));
}

void TlsStream::shutdown_send() {
    // A TLS close_notify would need a round trip; the inner half-close carries EOF.
    stream_.next_layer().inner().shutdown_send();
}

void TlsStream::close() {
    stream_.next_layer().inner().close();
}

} // namespace core
