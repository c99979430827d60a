/*
 * Maps a whole file read-only for the geodata readers. The constructor opens, checks and maps the
 * file, the destructor unmaps it, and data() gives a view of the mapping for as long as the object
 * lives.
 */
#include "rules/geodata_mapped_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rules/geodata_wire.h"

namespace core {

GeoDataMappedFile::GeoDataMappedFile(const std::filesystem::path &file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw GeoDataError("cannot open " + file.string() + ": " + std::strerror(errno));
    struct stat st {};
    // Only regular files are mapped, and the descriptor is closed on every path that throws, so a
    // failure does not leak it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw GeoDataError(file.string() + " is not a regular file");
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // An empty file is left unmapped with base_ null, because mmap rejects a zero length; data()
    // then yields an empty view.
    if (size_ > 0) {
        base_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (base_ == MAP_FAILED) {
            // errno is saved first because close() may overwrite it before the message is built.
            int error = errno;
            base_ = nullptr;
            ::close(fd);
            throw GeoDataError("cannot map " + file.string() + ": " + std::strerror(error));
        }
    }
    ::close(fd);
}

GeoDataMappedFile::~GeoDataMappedFile() {
    if (base_)
        ::munmap(base_, size_);
}

} // namespace core
