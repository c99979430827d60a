#pragma once
#include <cstring>
#include <string>

#include "transport/stream.h"

namespace core {

/// A Stream that first returns bytes already read past a handshake, then reads the inner one.
class PrefixedStream final : public Stream {
public:
    PrefixedStream(StreamPtr inner, std::string prefix)
        : inner_(std::move(inner)), prefix_(std::move(prefix)) {}

    awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) override {
        if (offset_ < prefix_.size()) {
            ec = {};
            std::size_t n = std::min(buffer.size(), prefix_.size() - offset_);
            std::memcpy(buffer.data(), prefix_.data() + offset_, n);
            offset_ += n;
            co_return n;
        }
        co_return co_await inner_->read_some(buffer, ec);
    }
    awaitable<void> write(asio::const_buffer buffer, error_code &ec) override {
        co_await inner_->write(buffer, ec);
    }
    awaitable<void> wait_readable(error_code &ec) override {
        ec = {};
        if (offset_ < prefix_.size())
            co_return;
        co_await inner_->wait_readable(ec);
    }
    void shutdown_send() override { inner_->shutdown_send(); }
    void close() override { inner_->close(); }
    asio::any_io_executor executor() override { return inner_->executor(); }

private:
    StreamPtr inner_;
    std::string prefix_;
    std::size_t offset_ = 0;
};

/// Wraps `inner` so that `leftover` is read first; returns `inner` itself when empty.
inline StreamPtr with_prefix(StreamPtr inner, std::string leftover) {
    if (leftover.empty())
        return inner;
    return std::make_unique<PrefixedStream>(std::move(inner), std::move(leftover));
}

} // namespace core
