/*
 * Implements TcpStream by calling non-blocking recv and send on the native handle at once, and
 * suspending on an asio readiness wait only when the kernel reports EAGAIN or EWOULDBLOCK. The
 * counter calls_without_wait_ is shared by every method: each readiness wait resets it, and pace()
 * counts each call that completed without one. Once per kCallsBeforeYield such calls, the
 * coroutine posts itself back to the executor. read_exact loops read_some over any Stream until
 * the buffer is full.
 */
#include "transport/tcp_stream.h"

#include <sys/socket.h>

#include <cerrno>

namespace core {

namespace {
/// Calls in a row that found the socket ready before the stream lets others run.
constexpr unsigned kCallsBeforeYield = 32;

} // namespace

// Stops at the first error, including EOF partway through; the count of bytes that arrived before
// it is not returned.
awaitable<void> read_exact(Stream &s, asio::mutable_buffer buffer, error_code &ec) {
    auto *p = static_cast<char *>(buffer.data());
    std::size_t left = buffer.size();
    while (left > 0) {
        std::size_t n = co_await s.read_some(asio::buffer(p, left), ec);
        if (ec)
            co_return;
        p += n;
        left -= n;
    }
}

awaitable<void> TcpStream::pace() {
    // Pre-increment: calls 1 to 31 return at once, and the 32nd resets the counter and yields, so
    // there is one yield per 32 ready calls.
    if (++calls_without_wait_ < kCallsBeforeYield)
        co_return;
    calls_without_wait_ = 0;
    // Posting to the socket's own executor resumes this coroutine only after handlers already
    // queued there have run.
    co_await asio::post(socket_.get_executor(), use_awaitable);
}

// MSG_DONTWAIT makes each call non-blocking without switching the socket's mode first.
awaitable<std::size_t> TcpStream::read_some(asio::mutable_buffer buffer, error_code &ec) {
    ec = {};
    // A zero-length recv would return 0, which the loop below would take for EOF.
    if (buffer.size() == 0)
        co_return 0;
    while (true) {
        if (!socket_.is_open()) {
            ec = asio::error::bad_descriptor;
            co_return 0;
        }
        ssize_t n = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
            co_await pace();
            co_return static_cast<std::size_t>(n);
        }
        // recv returns 0 only when the peer has shut down its sending side.
        if (n == 0) {
            ec = asio::error::eof;
            co_return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ec = last_system_error();
            co_return 0;
        }
        // A readiness wait already gives other work its turn, so the count starts over.
        calls_without_wait_ = 0;
        // After the wait the loop tries recv again; a wakeup with nothing to read just leads to
        // another EAGAIN and another wait.
        co_await socket_.async_wait(tcp::socket::wait_read, ec_awaitable(ec));
        if (ec)
            co_return 0;
    }
}

awaitable<void> TcpStream::wait_readable(error_code &ec) {
    ec = {};
    if (!socket_.is_open()) {
        ec = asio::error::bad_descriptor;
        co_return;
    }
    // Bytes, EOF or an error already there: the read will find them without a trip through
    // the event loop.
    char probe;
    // A peek returning 0 or more means bytes or EOF are there, and a hard error will be reported
    // by the read, so none of these wait. EINTR falls through to the wait.
    if (::recv(socket_.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) >= 0 ||
        (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        co_return;
    calls_without_wait_ = 0;
    co_await socket_.async_wait(tcp::socket::wait_read, ec_awaitable(ec));
}

awaitable<void> TcpStream::write(asio::const_buffer buffer, error_code &ec) {
    ec = {};
    while (buffer.size() > 0) {
        if (!socket_.is_open()) {
            ec = asio::error::bad_descriptor;
            co_return;
        }
        ssize_t n = ::send(socket_.native_handle(), buffer.data(), buffer.size(),
                           MSG_DONTWAIT | MSG_NOSIGNAL);
        // A partial send only advances the buffer, and the loop sends the rest.
        if (n >= 0) {
            buffer += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ec = last_system_error();
            co_return;
        }
        calls_without_wait_ = 0;
        co_await socket_.async_wait(tcp::socket::wait_write, ec_awaitable(ec));
        if (ec)
            co_return;
    }
    // Counted once per whole write, not once per send call.
    co_await pace();
}

void TcpStream::shutdown_send() {
    // Shutdown and close errors (a socket already reset or closed) are dropped.
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

void TcpStream::close() {
    error_code ignored;
    socket_.close(ignored);
}

} // namespace core
