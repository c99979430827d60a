#pragma once
#include <cstddef>
#include <cstdint>

#include "common/byte_buffer.h"

namespace core {

/// The buffer a copying relay reads into. It is held only while bytes pass (a quiet direction
/// holds none) and starts at one Shadowsocks chunk. A relay whose reads keep filling at least
/// half of it is taken to carry bulk data and gets a buffer four times as large from then
/// on, so that each system call (and each sealed write) moves four chunks instead of one.
/// Only a few relays at a time get large buffers: a burst of many bulk connections would
/// otherwise multiply the memory of all of them.
class RelayBuffer {
public:
    /// One byte short of 16 KiB: the largest Shadowsocks chunk, so an encrypting upstream seals
    /// each read as whole chunks (not a full chunk and a one-byte one).
    static constexpr std::size_t small_size = 16 * 1024 - 1;
    static constexpr std::size_t large_size = 4 * small_size;
    /// Relays with large buffers at once, per process. Each holds about 100 KB more while
    /// bytes pass (its own buffer, and a Shadowsocks session's read and sealing buffers grow
    /// alike).
    static constexpr int most_large = 4;

    RelayBuffer() = default;
    ~RelayBuffer();
    RelayBuffer(const RelayBuffer &) = delete;
    RelayBuffer &operator=(const RelayBuffer &) = delete;

    bool held() const { return data_ != nullptr; }
    std::uint8_t *data() const { return data_.get(); }
    std::size_t size() const { return size_; }

    /// Takes a buffer: the large size once the relay has earned it.
    void take();
    /// Called once the bytes of a read of `n` were passed on: gives the buffer back when the
    /// source ran dry (the read was shorter than a chunk), else makes it large when the relay
    /// has just earned that.
    void passed(std::size_t n);

private:
    static constexpr unsigned kBulkReads = 4;

    ByteBuffer data_;
    std::size_t size_ = 0;
    unsigned bulk_reads_ = 0; ///< in a row, across releases
    bool large_ = false;      ///< holds one of the few places for large buffers
};

} // namespace core
