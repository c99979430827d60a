#include "transport/relay_buffer.h"

#include <algorithm>
#include <atomic>

namespace core {

namespace {
std::atomic<int> bulk_relays{0};
} // namespace

RelayBuffer::~RelayBuffer() {
    if (bulk_)
        bulk_relays.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t RelayBuffer::size_for_traffic() {
    int bulk = bulk_relays.load(std::memory_order_relaxed);
    // Growing needs few bulk relays, shrinking many more, so that a count moving around the
    // limit does not resize buffers back and forth.
    large_ = bulk_ && bulk <= (large_ ? 2 * most_large : most_large);
    return large_ ? large_size : small_size;
}

void RelayBuffer::take() {
    data_ = allocate_bytes(size_for_traffic());
}

void RelayBuffer::passed(std::size_t n) {
    const std::size_t full = full_read();
    if (n >= full / 2) {
        bulk_reads_ = std::min(bulk_reads_ + 1, kBulkReads);
        if (bulk_reads_ == kBulkReads && !bulk_) {
            bulk_ = true;
            bulk_relays.fetch_add(1, std::memory_order_relaxed);
        }
    } else {
        bulk_reads_ = 0;
        if (bulk_) {
            bulk_ = false;
            bulk_relays.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    if (n < full)
        data_.reset();
    else if (capacity_of(data_) != size_for_traffic())
        take();
}

} // namespace core
