#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "transport/stream.h"

namespace core {

/// One Mux.Cool sub-connection (v2ray's multiplexing) over its own main connection, as
/// v2ray-plugin's server expects. The first write opens the sub-connection with its bytes;
/// later writes are "keep" frames. The server's frames for the sub-connection are unwrapped
/// in the caller's buffer, and its "end" reads as EOF. A half-close sends "end" (the server
/// then closes the sub-connection as a whole, as with v2ray's own client).
class MuxCoolStream final : public Stream {
public:
    explicit MuxCoolStream(StreamPtr inner) : inner_(std::move(inner)) {}

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override;
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override;
    awaitable<void> wait_readable(error_code &ec) override { co_await inner_->wait_readable(ec); }
    void shutdown_send() override {}
    awaitable<void> async_shutdown_send() override;
    void close() override { inner_->close(); }
    asio::any_io_executor executor() override { return inner_->executor(); }

    /// The most data one frame carries (its length field has two bytes).
    static constexpr std::size_t max_frame_data = 0xffff;

private:
    std::size_t unwrap(std::uint8_t *data, std::size_t size, error_code &ec);
    /// Takes the metadata collected in `meta_`.
    void begin_frame(error_code &ec);

    StreamPtr inner_;
    bool opened_ = false;
    bool end_sent_ = false;
    bool ended_ = false; ///< the server ended the sub-connection
    bool end_after_data_ = false;
    std::vector<std::uint8_t> out_;
    // Reading: a frame is its metadata's length, the metadata, then (with the data option)
    // the data's length and the data.
    enum class Part { MetaLength, Meta, DataLength, Data } part_ = Part::MetaLength;
    std::array<std::uint8_t, 2> length_{};
    std::size_t length_size_ = 0;
    std::vector<std::uint8_t> meta_;
    std::size_t meta_left_ = 0;
    std::size_t data_left_ = 0;
    bool frame_is_ours_ = false; ///< data for our sub-connection (not a keep-alive's)
};

} // namespace core
