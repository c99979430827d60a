#pragma once
// One place for the Asio includes and aliases the core uses: only the parts nearly every file
// needs. A file that uses more (SSL, strands, UDP, thread pools, signals) includes those
// headers itself. <utility> must come before boost/asio/awaitable.hpp in Boost 1.74.
#include <cerrno>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {
namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using tcp = asio::ip::tcp;

/// The error of the system call that just failed (errno), as Asio reports its own.
inline error_code last_system_error() {
    return {errno, boost::system::system_category()};
}

/// Completion token for operations whose failure is an expected value, not an exception.
inline auto ec_awaitable(error_code &ec) {
    return asio::redirect_error(use_awaitable, ec);
}
} // namespace core
