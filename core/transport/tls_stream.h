#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/write.hpp>

#include "common/byte_buffer.h"
#include "transport/stream.h"

struct ssl_st;

namespace core {

class TcpStream;

/// Options of a TLS client session.
struct TlsOptions {
    /// The name (or literal address) the certificate must be for; a name is also sent as SNI.
    std::string server_name;
    bool skip_cert_verify = false;
    /// Protocols offered by ALPN, most wanted first; empty: no ALPN extension.
    std::vector<std::string> alpn;
};

/// TLS client session over another Stream (a TCP socket or a tunnel through proxies).
///
/// OpenSSL reads records from and writes records to buffers of this stream's own, which are
/// moved to and from the inner stream in large pieces: a bulk transfer costs one inner call per
/// several records and no coroutine or allocation per record. The server's certificate is
/// checked against the system's store and the server name (or address) unless
/// `skip_cert_verify` is set.
class TlsStream final : public Stream {
public:
    /// Performs the handshake; throws std::runtime_error with the reason on failure.
    static awaitable<StreamPtr> connect(StreamPtr inner, const TlsOptions &options);
    ~TlsStream() override;
    TlsStream(const TlsStream &) = delete;
    TlsStream &operator=(const TlsStream &) = delete;

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override;
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override;
    awaitable<void> wait_readable(error_code &ec) override;
    void shutdown_send() override;
    void close() override;
    asio::any_io_executor executor() override { return inner_->executor(); }

    /// The protocol the server chose by ALPN; empty when none.
    std::string alpn_selected() const;

    /// The OpenSSL side of the record buffers (the BIO's callbacks).
    std::size_t take_input(std::uint8_t *out, std::size_t size);
    void put_output(const std::uint8_t *data, std::size_t size);

private:
    TlsStream(StreamPtr inner, ssl_st *ssl);

    awaitable<void> handshake(error_code &ec);
    /// Reads more records from the inner stream into the input buffer, which is made to hold
    /// `capacity` bytes at least.
    awaitable<void> fill(std::size_t capacity, error_code &ec);
    /// Takes what the socket holds already without waiting; false when it held nothing (or
    /// an error or EOF came, which the next fill reports).
    bool fill_available(TcpStream &tcp, std::size_t capacity);
    /// Makes room behind the buffered input for a read: the buffer holds `capacity` at least.
    void prepare_input(std::size_t capacity);
    /// Sends what OpenSSL wrote to the output buffer.
    awaitable<void> flush(error_code &ec);
    /// Decrypts as much as is buffered into `buffer`; 0 when a read from the inner stream is
    /// due. Sets `ec` for EOF and errors.
    std::size_t decrypt_buffered(asio::mutable_buffer buffer, error_code &ec);
    void release_idle_input();

    StreamPtr inner_;
    ssl_st *ssl_ = nullptr;
    ByteBuffer in_;
    std::size_t in_begin_ = 0;
    std::size_t in_end_ = 0;
    bool inner_eof_ = false;
    error_code inner_error_; ///< met by fill_available, reported by the next fill
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> sending_;
    bool flushing_ = false;
};

} // namespace core
