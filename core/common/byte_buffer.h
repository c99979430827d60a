#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace core {

/// Frees what allocate_bytes() gave out.
struct ByteBufferDeleter {
    std::size_t size = 0;
    void operator()(std::uint8_t *p) const;
};
using ByteBuffer = std::unique_ptr<std::uint8_t[], ByteBufferDeleter>;

/// Uninitialised bytes for an I/O buffer. Blocks of 32 KiB and more are mapped straight from
/// the system and go back to it when freed: from the allocator's heap, a freed large block
/// keeps its pages, gets cut up by the small allocations that follow, and the next large one
/// grows the heap again (the core's memory crept up by megabytes over a few bulk transfers).
/// Each thread keeps two freed mapped blocks for the next request of the same size.
ByteBuffer allocate_bytes(std::size_t size);

/// The size `buffer` was allocated with; 0 when it holds none.
inline std::size_t capacity_of(const ByteBuffer &buffer) {
    return buffer ? buffer.get_deleter().size : 0;
}

} // namespace core
