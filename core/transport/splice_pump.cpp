#include "transport/splice_pump.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "transport/bulk_hint.h"

namespace core {

namespace {
/// Pipes start at the kernel's default size; a pump whose source keeps filling it grows its
/// pipe so that each system call moves more (single-stream throughput rises by a third or
/// more here). Grown pipes count against the user's pipe allowance
/// (/proc/sys/fs/pipe-user-pages-soft, shared with every program the user runs), so only a
/// few at a time grow, and they are closed rather than kept when their relay ends.
constexpr int kGrownPipeBytes = 1 << 20;
constexpr int kMostGrownPipes = 16;

/// Empty pipes kept for the next relay: making and closing a pipe costs three system calls, a
/// noticeable share of a short connection's setup. One pool for the whole process, so the
/// descriptors it keeps stay few however many event loops relay.
class PipePool {
public:
    struct Entry {
        int fd[2] = {-1, -1};
        std::size_t capacity = 0;
    };

    static PipePool &shared() {
        static PipePool pool;
        return pool;
    }

    bool take(Entry &out) {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                out = free_.back();
                free_.pop_back();
                return true;
            }
        }
        if (pipe2(out.fd, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        // Usually 64 KiB; less once the user's pipe allowance is used up.
        int size = fcntl(out.fd[0], F_GETPIPE_SZ);
        out.capacity = size > 0 ? static_cast<std::size_t>(size) : 4096;
        return true;
    }
    /// Keeps an empty pipe of the default size for later; others are closed.
    void give_back(const Entry &e, bool empty, bool grown) {
        if (grown)
            --grown_;
        if (empty && !grown) {
            std::lock_guard lock(mutex_);
            if (free_.size() < kKept) {
                free_.push_back(e);
                return;
            }
        }
        ::close(e.fd[0]);
        ::close(e.fd[1]);
    }
    /// Grows the pipe if few others are grown; returns its new capacity (else the old one).
    std::size_t grow(Entry &e) {
        if (++grown_ > kMostGrownPipes) {
            --grown_;
            return 0;
        }
        int size = fcntl(e.fd[0], F_SETPIPE_SZ, kGrownPipeBytes);
        if (size <= 0) { // over the user's allowance: keep the pipe as it is
            --grown_;
            return 0;
        }
        e.capacity = static_cast<std::size_t>(size);
        return e.capacity;
    }

private:
    PipePool() = default;
    ~PipePool() {
        for (auto &p : free_) {
            ::close(p.fd[0]);
            ::close(p.fd[1]);
        }
    }

    static constexpr std::size_t kKept = 64;
    std::mutex mutex_;
    std::vector<Entry> free_;
    std::atomic<int> grown_{0};
};

/// A pipe pair for one pump, back to the pool with its scope.
class Pipe {
public:
    explicit Pipe(PipePool &pool) : pool_(pool) { ok_ = pool.take(entry_); }
    ~Pipe() {
        if (ok_)
            pool_.give_back(entry_, empty, grown_);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    bool ok() const { return ok_; }
    int read_end() const { return entry_.fd[0]; }
    int write_end() const { return entry_.fd[1]; }
    std::size_t capacity() const { return entry_.capacity; }
    /// Called with each amount read in: a source that keeps filling the pipe gets a larger one.
    /// Half the pipe counts as full: a read seldom fills it exactly, since it holds a limited
    /// number of packets' worth of pages.
    void note_read(std::size_t n) {
        if (bulk_.note(n, entry_.capacity / 2))
            grown_ = pool_.grow(entry_) > 0;
    }

    bool empty = true;

private:
    PipePool &pool_;
    PipePool::Entry entry_;
    bool ok_ = false;
    bool grown_ = false;
    BulkHint::Watch bulk_;
};

/// Splices in a row that found data waiting before the pump lets other connections run.
constexpr unsigned kRoundsBeforeYield = 32;


constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
} // namespace

awaitable<void> splice_pump(tcp::socket &from, tcp::socket &to,
                            const std::function<void(std::size_t)> &count, error_code &ec) {
    ec = {};
    Pipe pipe(PipePool::shared());
    unsigned rounds = 0;
    if (!pipe.ok()) {
        ec = last_system_error();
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
        ssize_t n = ::splice(from.native_handle(), nullptr, pipe.write_end(), nullptr,
                             pipe.capacity(), kFlags);
        if (n == 0) {
            ec = asio::error::eof;
            co_return;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                ec = last_system_error();
                co_return;
            }
            // Drained: wait for the next arrival (the pipe is always emptied below).
            rounds = 0;
            co_await from.async_wait(tcp::socket::wait_read, ec_awaitable(ec));
            if (ec)
                co_return;
            continue;
        }
        count(static_cast<std::size_t>(n));
        std::size_t in_pipe = static_cast<std::size_t>(n);
        pipe.empty = false;
        while (in_pipe > 0) {
            if (!to.is_open()) {
                ec = asio::error::operation_aborted;
                co_return;
            }
            ssize_t m =
                ::splice(pipe.read_end(), nullptr, to.native_handle(), nullptr, in_pipe, kFlags);
            if (m < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN) {
                    ec = last_system_error();
                    co_return;
                }
                co_await to.async_wait(tcp::socket::wait_write, ec_awaitable(ec));
                if (ec)
                    co_return;
                continue;
            }
            in_pipe -= static_cast<std::size_t>(m);
        }
        pipe.empty = true;
        pipe.note_read(static_cast<std::size_t>(n));
        if (++rounds == kRoundsBeforeYield) {
            rounds = 0;
            co_await asio::post(from.get_executor(), use_awaitable);
        }
    }
}

} // namespace core
