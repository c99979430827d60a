#include "common/byte_buffer.h"

#include <sys/mman.h>

#include <array>
#include <new>

namespace core {

namespace {
constexpr std::size_t kMappedFrom = 32 * 1024;

/// Mapped blocks freed on this thread, kept for the next request of the same size: a relay
/// gives its buffer back whenever its source runs dry (often, with a server that sends small
/// TLS records), and mapping a block again costs two system calls and a page fault per page.
/// Two blocks per thread keep this to a few hundred KiB in all.
class MappedBlockCache {
public:
    ~MappedBlockCache() {
        for (const auto &b : blocks_)
            if (b.data)
                ::munmap(b.data, b.size);
    }
    void *take(std::size_t size) {
        for (auto &b : blocks_)
            if (b.data && b.size == size) {
                void *p = b.data;
                b.data = nullptr;
                return p;
            }
        return nullptr;
    }
    bool keep(void *data, std::size_t size) {
        for (auto &b : blocks_)
            if (!b.data) {
                b = {data, size};
                return true;
            }
        return false;
    }

private:
    struct Block {
        void *data = nullptr;
        std::size_t size = 0;
    };
    std::array<Block, 2> blocks_;
};

thread_local MappedBlockCache mapped_block_cache;
} // namespace

void ByteBufferDeleter::operator()(std::uint8_t *p) const {
    if (size < kMappedFrom)
        delete[] p;
    else if (!mapped_block_cache.keep(p, size))
        ::munmap(p, size);
}

ByteBuffer allocate_bytes(std::size_t size) {
    if (size < kMappedFrom)
        return ByteBuffer(new std::uint8_t[size], ByteBufferDeleter{size});
    void *p = mapped_block_cache.take(size);
    if (!p)
        p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return ByteBuffer(static_cast<std::uint8_t *>(p), ByteBufferDeleter{size});
}

} // namespace core
