#pragma once
#include <functional>

#include "common/asio.h"

namespace core {

/// Runs blocking work (a name lookup, finding a socket's program) on a few threads that
/// belong to the caller's I/O context, so that its thread serves other connections meanwhile
/// and one slow lookup holds up no other. The threads are made on first use and are waited
/// for before the context, which they report back to, goes away. `work` is the caller's: it
/// lives until the work is done. An exception thrown by `work` reaches the caller.
awaitable<void> off_io_thread(const std::function<void()> &work);

} // namespace core
