#pragma once
#include <cstddef>
#include <cstdint>

#include "common/byte_buffer.h"

namespace core {

/// The buffer a copying relay reads into. It is held only while bytes pass (a quiet direction
/// holds none) and starts at one Shadowsocks chunk. A relay whose reads keep filling at least
/// half of it carries bulk data; while only a few relays in the process do, each of them gets a
/// buffer four times as large, so that each system call (and each sealed write) moves four
/// chunks instead of one. With many bulk relays at once the others keep the small size (each
/// moves less at a time then, and larger buffers would multiply the memory of all of them), and
/// when their number doubles the large ones shrink back too.
///
/// A relay writing to a stream that seals its bytes in chunks of a fixed payload (the stream's
/// `write_unit`) reads whole multiples of it, so that each read is sealed without a short
/// remainder chunk behind the full ones.
class RelayBuffer {
public:
    /// One byte short of 16 KiB: the largest Shadowsocks chunk, so an encrypting upstream seals
    /// each read as whole chunks (not a full chunk and a one-byte one).
    static constexpr std::size_t small_size = 16 * 1024 - 1;
    static constexpr std::size_t large_size = 4 * small_size;
    /// Bulk relays in the process up to which a bulk relay gets a large buffer (so at most this
    /// many are large at once). Each holds about 100 KB more while bytes pass (its own buffer,
    /// and a Shadowsocks session's read and sealing buffers grow alike).
    static constexpr int most_large = 4;

    /// `write_unit`: what the destination seals per chunk (0: any size suits it).
    explicit RelayBuffer(std::size_t write_unit = 0) : unit_(write_unit) {}
    ~RelayBuffer();
    RelayBuffer(const RelayBuffer &) = delete;
    RelayBuffer &operator=(const RelayBuffer &) = delete;

    bool held() const { return data_ != nullptr; }
    std::uint8_t *data() const { return data_.get(); }
    /// The bytes to read into it: all of it, or the whole units it holds.
    std::size_t size() const { return in_units(capacity_of(data_)); }
    /// The size from which a read counts as full (the source may have more).
    std::size_t full_read() const { return in_units(small_size); }

    /// Takes a buffer of the size the relay's traffic calls for.
    void take();
    /// Called once the bytes of a read of `n` were passed on: gives the buffer back when the
    /// source ran dry (the read was not full), else resizes it when the relay's traffic or the
    /// number of bulk relays changed.
    void passed(std::size_t n);

private:
    static constexpr unsigned kBulkReads = 4;

    /// Decides whether the buffer should be large now; returns the size that follows.
    std::size_t size_for_traffic();
    std::size_t in_units(std::size_t size) const {
        return unit_ > 0 && unit_ <= size ? size / unit_ * unit_ : size;
    }

    std::size_t unit_;
    ByteBuffer data_;
    unsigned bulk_reads_ = 0; ///< in a row, across releases
    bool bulk_ = false;       ///< counted among the process' bulk relays
    bool large_ = false;
};

} // namespace core
