#include "transport/relay_buffer.h"

#include <algorithm>
#include <atomic>

namespace core {

namespace {
std::atomic<int> large_relays{0};

bool claim_large_place() {
    if (large_relays.fetch_add(1, std::memory_order_relaxed) < RelayBuffer::most_large)
        return true;
    large_relays.fetch_sub(1, std::memory_order_relaxed);
    return false;
}
} // namespace

RelayBuffer::~RelayBuffer() {
    if (large_)
        large_relays.fetch_sub(1, std::memory_order_relaxed);
}

void RelayBuffer::take() {
    size_ = large_ ? large_size : small_size;
    data_ = allocate_bytes(size_);
}

void RelayBuffer::passed(std::size_t n) {
    if (n >= small_size / 2) {
        bulk_reads_ = std::min(bulk_reads_ + 1, kBulkReads);
        if (bulk_reads_ == kBulkReads && !large_)
            large_ = claim_large_place();
    } else {
        bulk_reads_ = 0;
        if (large_) {
            large_ = false;
            large_relays.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    if (n < small_size) {
        data_.reset();
        size_ = 0;
    } else if (large_ && size_ != large_size) {
        take();
    }
}

} // namespace core
