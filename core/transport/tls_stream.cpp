#include "transport/tls_stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "transport/tcp_stream.h"

namespace core {

namespace {

/// The input buffer: about two full records, and under the size ByteBuffer maps from the
/// system, so that a session taking it and giving it back between bursts costs no mapping.
constexpr std::size_t kTlsInputSize = 32 * 1024 - 1;
/// A reader with a buffer larger than that (a copy loop moving bulk data) gets four records
/// per read of the socket, and keeps OpenSSL's record buffers from one record to the next.
constexpr std::size_t kTlsBulkInputSize = 64 * 1024;
/// Room a read from the inner stream should have at least.
constexpr std::size_t kTlsInputRoom = 8 * 1024;
/// Plaintext sealed per round (records out per inner write).
constexpr std::size_t kTlsWritePiece = 64 * 1024;
/// An output buffer past this size is given back after it was sent.
constexpr std::size_t kTlsOutputKept = 16 * 1024 + 256;

/// True when a read of the socket would find something (bytes, EOF, an error) at once.
bool tls_socket_has_input(TcpStream &tcp) {
    if (!tcp.socket().is_open())
        return true;
    char probe;
    return ::recv(tcp.socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 ||
           (errno != EAGAIN && errno != EWOULDBLOCK);
}

TlsStream *tls_stream_of(BIO *bio) { return static_cast<TlsStream *>(BIO_get_data(bio)); }

int tls_bio_read(BIO *bio, char *out, int size) {
    BIO_clear_retry_flags(bio);
    auto *stream = tls_stream_of(bio);
    std::size_t n =
        stream ? stream->take_input(reinterpret_cast<std::uint8_t *>(out),
                                    static_cast<std::size_t>(std::max(size, 0)))
               : 0;
    if (n == 0) {
        BIO_set_retry_read(bio);
        return -1;
    }
    return static_cast<int>(n);
}

int tls_bio_write(BIO *bio, const char *data, int size) {
    BIO_clear_retry_flags(bio);
    if (auto *stream = tls_stream_of(bio); stream && size > 0)
        stream->put_output(reinterpret_cast<const std::uint8_t *>(data),
                           static_cast<std::size_t>(size));
    return size;
}

long tls_bio_ctrl(BIO *, int cmd, long, void *) {
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int tls_bio_create(BIO *bio) {
    BIO_set_init(bio, 1);
    return 1;
}

/// A BIO whose bytes live in the owning TlsStream's buffers.
BIO_METHOD *tls_buffer_bio_method() {
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "core-tls");
        BIO_meth_set_read(m, tls_bio_read);
        BIO_meth_set_write(m, tls_bio_write);
        BIO_meth_set_ctrl(m, tls_bio_ctrl);
        BIO_meth_set_create(m, tls_bio_create);
        return m;
    }();
    return method;
}

SSL_CTX *tls_client_context(bool verify) {
    auto make = [](bool verifying) {
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx)
            throw std::runtime_error("TLS: cannot create a client context");
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        // AES-128 first, as browsers offer it: with AES instructions the cheapest per byte.
        SSL_CTX_set_ciphersuites(
            ctx, "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384");
        // Renegotiation would make a write wait for a read; servers have no use for it.
        SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
        // Idle sessions hand their record buffers back.
        SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
        if (verifying) {
            SSL_CTX_set_default_verify_paths(ctx);
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        } else {
            SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        }
        return ctx;
    };
    static SSL_CTX *verifying = make(true);
    static SSL_CTX *trusting = make(false);
    return verify ? verifying : trusting;
}

/// Why a handshake failed, from what OpenSSL left behind.
std::string tls_failure_reason(SSL *ssl, const error_code &ec) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
        return std::string("certificate verify failed: ") +
               X509_verify_cert_error_string(verify);
    return ec.message();
}

error_code tls_error_from_queue() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return asio::error::connection_aborted;
    return error_code(static_cast<int>(code), asio::error::get_ssl_category());
}

} // namespace

TlsStream::TlsStream(StreamPtr inner, ssl_st *ssl) : inner_(std::move(inner)), ssl_(ssl) {
    BIO *bio = BIO_new(tls_buffer_bio_method());
    BIO_set_data(bio, this);
    SSL_set_bio(ssl_, bio, bio);
}

TlsStream::~TlsStream() {
    SSL_free(ssl_);
}

awaitable<StreamPtr> TlsStream::connect(StreamPtr inner, const TlsOptions &options) {
    SSL *ssl = SSL_new(tls_client_context(!options.skip_cert_verify));
    if (!ssl)
        throw std::runtime_error("TLS: cannot create a session");
    std::unique_ptr<TlsStream> tls(new TlsStream(std::move(inner), ssl));

    std::string name = options.server_name;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    error_code not_ip;
    auto ip = asio::ip::make_address(name, not_ip);
    if (!name.empty() && not_ip) {
        // A name: sent as SNI, and the certificate must be for it.
        SSL_set_tlsext_host_name(ssl, name.c_str());
        if (!options.skip_cert_verify)
            SSL_set1_host(ssl, name.c_str());
    } else if (!name.empty() && !options.skip_cert_verify) {
        // An address: no SNI (names only), and the certificate must list the address.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ip.to_string().c_str());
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
    co_await tls->handshake(ec);
    if (ec)
        throw std::runtime_error("TLS handshake failed: " + tls_failure_reason(ssl, ec));
    co_return tls;
}

awaitable<void> TlsStream::handshake(error_code &ec) {
    ec = {};
    ERR_clear_error();
    while (true) {
        int r = SSL_connect(ssl_);
        int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
        if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ) {
            ec = tls_error_from_queue();
            co_return;
        }
        co_await flush(ec);
        if (ec || err == SSL_ERROR_NONE)
            co_return;
        co_await fill(kTlsInputSize, ec);
        if (ec)
            co_return;
    }
}

std::string TlsStream::alpn_selected() const {
    const unsigned char *data = nullptr;
    unsigned size = 0;
    SSL_get0_alpn_selected(ssl_, &data, &size);
    return data ? std::string(reinterpret_cast<const char *>(data), size) : std::string();
}

std::size_t TlsStream::take_input(std::uint8_t *out, std::size_t size) {
    std::size_t n = std::min(size, in_end_ - in_begin_);
    if (n > 0) {
        std::memcpy(out, in_.get() + in_begin_, n);
        in_begin_ += n;
    }
    return n;
}

void TlsStream::put_output(const std::uint8_t *data, std::size_t size) {
    out_.insert(out_.end(), data, data + size);
}

void TlsStream::prepare_input(std::size_t capacity) {
    const std::size_t unread = in_end_ - in_begin_;
    if (capacity_of(in_) < capacity) {
        auto grown = allocate_bytes(capacity);
        if (unread > 0)
            std::memcpy(grown.get(), in_.get() + in_begin_, unread);
        in_ = std::move(grown);
        in_begin_ = 0;
        in_end_ = unread;
    } else if (capacity_of(in_) - in_end_ < kTlsInputRoom) {
        // The start of a record left over (at most one record): moved to the front.
        std::memmove(in_.get(), in_.get() + in_begin_, unread);
        in_begin_ = 0;
        in_end_ = unread;
    }
}

awaitable<void> TlsStream::fill(std::size_t capacity, error_code &ec) {
    ec = {};
    if (inner_error_) {
        ec = std::exchange(inner_error_, {});
        co_return;
    }
    if (inner_eof_) {
        ec = asio::error::eof;
        co_return;
    }
    prepare_input(capacity);
    std::size_t n =
        co_await inner_->read_some(asio::buffer(in_.get() + in_end_, capacity_of(in_) - in_end_), ec);
    in_end_ += n;
    if (ec == asio::error::eof)
        inner_eof_ = true;
    if (n > 0)
        ec = {}; // the EOF shows on the next fill
}

// One system call where peeking first and then reading took two.
bool TlsStream::fill_available(TcpStream &tcp, std::size_t capacity) {
    if (inner_eof_ || inner_error_ || !tcp.socket().is_open())
        return false;
    prepare_input(capacity);
    while (true) {
        ssize_t n = ::recv(tcp.socket().native_handle(), in_.get() + in_end_,
                           capacity_of(in_) - in_end_, MSG_DONTWAIT);
        if (n > 0) {
            in_end_ += static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            inner_eof_ = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            inner_error_ = error_code(errno, asio::error::get_system_category());
        }
        return false;
    }
}

awaitable<void> TlsStream::flush(error_code &ec) {
    ec = {};
    if (flushing_)
        co_return; // the flush under way sends these bytes too, in order
    flushing_ = true;
    while (!out_.empty() && !ec) {
        sending_.swap(out_);
        co_await inner_->write(asio::buffer(sending_), ec);
        if (sending_.capacity() > kTlsOutputKept)
            std::vector<std::uint8_t>().swap(sending_);
        else
            sending_.clear();
    }
    flushing_ = false;
}

std::size_t TlsStream::decrypt_buffered(asio::mutable_buffer buffer, error_code &ec) {
    auto *p = static_cast<std::uint8_t *>(buffer.data());
    std::size_t total = 0;
    ERR_clear_error();
    while (total < buffer.size()) {
        std::size_t n = 0;
        int r = SSL_read_ex(ssl_, p + total, buffer.size() - total, &n);
        if (r == 1) {
            total += n;
            continue;
        }
        int err = SSL_get_error(ssl_, r);
        if (err == SSL_ERROR_WANT_READ)
            break;
        if (total == 0)
            ec = err == SSL_ERROR_ZERO_RETURN ? error_code(asio::error::eof)
                                              : tls_error_from_queue();
        break;
    }
    return total;
}

void TlsStream::release_idle_input() {
    if (in_begin_ == in_end_) {
        in_.reset();
        in_begin_ = in_end_ = 0;
        // Bulk reads kept OpenSSL's record buffers; a quiet session gives them back.
        SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
        SSL_free_buffers(ssl_);
    }
}

awaitable<std::size_t> TlsStream::read_some(asio::mutable_buffer buffer, error_code &ec) {
    ec = {};
    if (buffer.size() == 0)
        co_return 0;
    auto *tcp = dynamic_cast<TcpStream *>(inner_.get());
    const bool bulk = buffer.size() > kTlsInputSize;
    const std::size_t capacity = bulk ? kTlsBulkInputSize : kTlsInputSize;
    // Released record buffers would be freed and allocated again for every record.
    if (bulk)
        SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    else
        SSL_set_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    std::size_t total = 0;
    while (true) {
        std::size_t n = decrypt_buffered(buffer + total, ec);
        total += n;
        if (!out_.empty()) {
            // A record the session answers on its own (a key update).
            error_code wec;
            co_await flush(wec);
        }
        if (ec)
            co_return total;
        // While records keep arriving the caller's buffer is filled: a short read tells a
        // copy loop that the source ran dry, and it gives its buffer back.
        if (total == buffer.size())
            co_return total;
        if (total > 0) {
            if (tcp && fill_available(*tcp, capacity))
                continue;
            co_return total;
        }
        co_await fill(capacity, ec);
        if (ec) {
            if (total > 0)
                ec = {}; // shows on the next read
            co_return total;
        }
    }
}

awaitable<void> TlsStream::wait_readable(error_code &ec) {
    ec = {};
    if (in_begin_ != in_end_ || SSL_pending(ssl_) > 0 || inner_eof_ || inner_error_)
        co_return;
    // A quiet session holds no input buffer; one whose records keep coming keeps it.
    if (auto *tcp = dynamic_cast<TcpStream *>(inner_.get()); !tcp || !tls_socket_has_input(*tcp))
        release_idle_input();
    co_await inner_->wait_readable(ec);
}

awaitable<void> TlsStream::write(asio::const_buffer buffer, error_code &ec) {
    ec = {};
    const auto *p = static_cast<const std::uint8_t *>(buffer.data());
    std::size_t left = buffer.size();
    while (left > 0) {
        std::size_t piece = std::min(left, kTlsWritePiece);
        std::size_t written = 0;
        // Room for the records' headers and tags too, so sealing does not grow the buffer.
        out_.reserve(out_.size() + piece + piece / 64 + 512);
        ERR_clear_error();
        if (SSL_write_ex(ssl_, p, piece, &written) != 1) {
            ec = tls_error_from_queue();
            co_return;
        }
        p += written;
        left -= written;
        co_await flush(ec);
        if (ec)
            co_return;
    }
}

void TlsStream::shutdown_send() {
    // A TLS close_notify would need a round trip; the inner half-close carries EOF.
    inner_->shutdown_send();
}

void TlsStream::close() {
    inner_->close();
}

} // namespace core
