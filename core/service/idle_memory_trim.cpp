/*
 * Runs a timer coroutine on the given io_context that reads the tracker's byte totals each period
 * and, when a quiet spell begins, calls glibc's malloc_trim. start replaces any earlier loop, and
 * stop raises the shared State flag the loop checks after each wake-up.
 */
#include "service/idle_memory_trim.h"

#include "common/task_join.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace core {

void IdleMemoryTrim::start(asio::io_context &io) {
    stop();
    state_ = std::make_shared<State>();
    asio::co_spawn(io, run(tracker_, state_), LogFailure(log_, "idle memory trim stopped: "));
}

void IdleMemoryTrim::stop() {
    // The loop sees the flag at its next wake-up; a stopped io_context drops it before that.
    if (state_)
        state_->stopped = true;
    state_.reset();
}

awaitable<void> IdleMemoryTrim::run(const ConnectionTracker &tracker,
                                    std::shared_ptr<State> state) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    QuietSpell quiet;
    while (!state->stopped) {
        timer.expires_after(period);
        error_code ec;
        co_await timer.async_wait(ec_awaitable(ec));
        if (ec || state->stopped)
            break;
        // With totals 0, 500, 500, 500 over four periods, the trim runs only in the third.
        if (quiet.began(tracker.upload_total() + tracker.download_total())) {
#if defined(__GLIBC__)
            malloc_trim(0);
#endif
        }
    }
}

} // namespace core
