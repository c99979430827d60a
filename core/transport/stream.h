#pragma once
#include <cstddef>
#include <memory>

#include "common/asio.h"

namespace core {

/// A bidirectional byte stream: a TCP socket, a TLS session, or a tunnel through proxies.
/// Expected failures (EOF, reset) come back in `ec`; the caller decides what they mean.
class Stream {
public:
    virtual ~Stream() = default;
    virtual awaitable<std::size_t> read_some(asio::mutable_buffer buffer, error_code &ec) = 0;
    /// Writes the whole buffer unless an error occurs.
    virtual awaitable<void> write(asio::const_buffer buffer, error_code &ec) = 0;
    /// Waits until a read may find something (bytes, EOF or an error), so that a caller can
    /// hold no buffer while its peer is quiet. Streams that cannot tell return at once.
    virtual awaitable<void> wait_readable(error_code &ec) {
        ec = {};
        co_return;
    }
    /// The payload this stream seals per chunk, when it frames writes in chunks of a fixed
    /// size: a writer that hands over whole multiples of it saves a short chunk per write.
    /// 0: writes of any size frame alike.
    virtual std::size_t write_unit() const { return 0; }
    /// Half-close: the peer sees EOF, reading continues.
    virtual void shutdown_send() = 0;
    /// Half-close for streams whose protocol sends an end-of-stream message first (a
    /// multiplexed session); the others just `shutdown_send`. Best effort: errors show up on
    /// the next read.
    virtual awaitable<void> async_shutdown_send() {
        shutdown_send();
        co_return;
    }
    /// Aborts pending operations and releases the connection. Safe to call twice.
    virtual void close() = 0;
    virtual asio::any_io_executor executor() = 0;
};

using StreamPtr = std::unique_ptr<Stream>;

/// Reads exactly `buffer.size()` bytes.
awaitable<void> read_exact(Stream &s, asio::mutable_buffer buffer, error_code &ec);

} // namespace core
