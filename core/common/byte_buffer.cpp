#include "common/byte_buffer.h"

#include <sys/mman.h>

#include <new>

namespace core {

namespace {
constexpr std::size_t kMappedFrom = 32 * 1024;
}

void ByteBufferDeleter::operator()(std::uint8_t *p) const {
    if (size >= kMappedFrom)
        ::munmap(p, size);
    else
        delete[] p;
}

ByteBuffer allocate_bytes(std::size_t size) {
    if (size < kMappedFrom)
        return ByteBuffer(new std::uint8_t[size], ByteBufferDeleter{size});
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return ByteBuffer(static_cast<std::uint8_t *>(p), ByteBufferDeleter{size});
}

} // namespace core
