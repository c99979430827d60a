#include "transport/splice_pump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace core {

namespace {
/// A pipe pair closed with its scope.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (pipe2(fd, O_NONBLOCK | O_CLOEXEC) != 0)
            fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        if (fd[0] >= 0)
            ::close(fd[0]);
        if (fd[1] >= 0)
            ::close(fd[1]);
    }
    bool ok() const { return fd[0] >= 0; }
};

error_code last_error() { return {errno, boost::system::system_category()}; }

constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
/// The default pipe capacity: one splice fills it at most.
constexpr std::size_t kChunk = 64 * 1024;
} // namespace

awaitable<void> splice_pump(tcp::socket &from, tcp::socket &to,
                            const std::function<void(std::size_t)> &count, error_code &ec) {
    ec = {};
    Pipe pipe;
    if (!pipe.ok()) {
        ec = last_error();
        co_return;
    }
    // Each direction's pump asks for both sockets: only the first ask costs a system call.
    if (!from.native_non_blocking())
        from.native_non_blocking(true, ec);
    if (!ec && !to.native_non_blocking())
        to.native_non_blocking(true, ec);
    if (ec)
        co_return;
    while (true) {
        if (!from.is_open() || !to.is_open()) {
            ec = asio::error::operation_aborted;
            co_return;
        }
        ssize_t n = ::splice(from.native_handle(), nullptr, pipe.fd[1], nullptr, kChunk, kFlags);
        if (n == 0) {
            ec = asio::error::eof;
            co_return;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                ec = last_error();
                co_return;
            }
            // Drained: wait for the next arrival (the pipe is always emptied below).
            co_await from.async_wait(tcp::socket::wait_read, ec_awaitable(ec));
            if (ec)
                co_return;
            continue;
        }
        count(static_cast<std::size_t>(n));
        std::size_t in_pipe = static_cast<std::size_t>(n);
        while (in_pipe > 0) {
            if (!to.is_open()) {
                ec = asio::error::operation_aborted;
                co_return;
            }
            ssize_t m = ::splice(pipe.fd[0], nullptr, to.native_handle(), nullptr, in_pipe, kFlags);
            if (m < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN) {
                    ec = last_error();
                    co_return;
                }
                co_await to.async_wait(tcp::socket::wait_write, ec_awaitable(ec));
                if (ec)
                    co_return;
                continue;
            }
            in_pipe -= static_cast<std::size_t>(m);
        }
    }
}

} // namespace core
