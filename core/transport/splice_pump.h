#pragma once
#include <cstddef>
#include <functional>

#include "common/asio.h"

namespace core {

/// Moves bytes from one TCP socket to another through a kernel pipe with splice(2): the data
/// never enters user space. Returns at the source's EOF (ec = eof), on an error, or when either
/// socket is closed. `count` sees each amount as it leaves the source.
awaitable<void> splice_pump(tcp::socket &from, tcp::socket &to,
                            const std::function<void(std::size_t)> &count, error_code &ec);

} // namespace core
