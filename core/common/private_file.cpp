#include "common/private_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace core {

namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

std::runtime_error write_error(const std::filesystem::path &path, int error) {
    return std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
}

} // namespace

std::FILE *open_private_append(const std::filesystem::path &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kOwnerOnly);
    if (fd < 0)
        return nullptr;
    ::fchmod(fd, kOwnerOnly);
    std::FILE *file = ::fdopen(fd, "ab");
    if (!file)
        ::close(fd);
    return file;
}

void write_private_file(const std::filesystem::path &path, std::string_view text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::path tmp = path;
    tmp += ".tmp" + std::to_string(std::random_device()());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
    if (fd < 0)
        throw write_error(path, errno);
    const char *data = text.data();
    size_t left = text.size();
    int error = 0;
    while (left > 0 && error == 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0) {
            data += n;
            left -= static_cast<size_t>(n);
        }
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        std::filesystem::remove(tmp, ec);
        throw write_error(path, error);
    }
}

} // namespace core
