#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "transport/stream.h"

namespace core {

/// simple-obfs' tls mode, client side. The first write rides in the session-ticket extension
/// of a made-up ClientHello and later writes go out as TLS application-data records. The
/// server's answer starts with a made-up ServerHello and ChangeCipherSpec; every record after
/// those carries data. Records are unwrapped in the caller's buffer, without a copy.
class ObfsTlsStream final : public Stream {
public:
    /// `host` is the server name the ClientHello names (at most 255 bytes).
    ObfsTlsStream(StreamPtr inner, std::string host)
        : inner_(std::move(inner)), host_(std::move(host)) {}

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override;
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override;
    awaitable<void> wait_readable(error_code &ec) override { co_await inner_->wait_readable(ec); }
    void shutdown_send() override { inner_->shutdown_send(); }
    void close() override { inner_->close(); }
    asio::any_io_executor executor() override { return inner_->executor(); }

    /// The most a record carries, as in TLS.
    static constexpr std::size_t max_record = 16384;
    /// How much of a first write fits into the ClientHello's ticket for `host`.
    static std::size_t ticket_room(const std::string &host);
    /// The ClientHello record carrying `ticket`, which must fit `ticket_room`.
    static std::vector<std::uint8_t> client_hello(const std::string &host,
                                                  std::span<const std::uint8_t> ticket);

private:
    /// Drops the record framing from `size` bytes just read into `data`, moving the data they
    /// carry to its front; returns how many data bytes there are. Sets `ec` when the bytes
    /// are not TLS records.
    std::size_t unwrap(std::uint8_t *data, std::size_t size, error_code &ec);

    StreamPtr inner_;
    std::string host_;
    bool hello_sent_ = false;
    std::vector<std::uint8_t> out_; ///< one record being written; reused
    // Reading: the record header being collected, then how much of its body is left.
    std::array<std::uint8_t, 5> header_{};
    std::size_t header_size_ = 0;
    std::size_t body_left_ = 0;
    bool body_is_data_ = false;
    bool cipher_changed_ = false; ///< after the server's ChangeCipherSpec, records are data
};

} // namespace core
