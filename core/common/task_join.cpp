#include "common/task_join.h"

namespace core {

void LogFailure::operator()(std::exception_ptr failure) const {
    if (!failure)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        log_->log(level_, prefix_ + e.what());
    } catch (...) {
        log_->log(level_, prefix_ + "unknown exception");
    }
}

TaskJoin::TaskJoin(asio::any_io_executor executor, Logger &log, std::string prefix)
    : executor_(executor), state_(std::make_shared<State>(executor, log, std::move(prefix))) {}

void TaskJoin::Finish::operator()(std::exception_ptr failure) const {
    state->report(failure);
    if (--state->running == 0)
        state->done.cancel();
}

awaitable<void> TaskJoin::wait() {
    error_code ec;
    while (state_->running > 0) {
        state_->done.expires_at(asio::steady_timer::time_point::max());
        co_await state_->done.async_wait(ec_awaitable(ec));
    }
}

awaitable<bool> TaskJoin::wait_for(std::chrono::steady_clock::duration period) {
    if (state_->running > 0) {
        error_code ec;
        state_->done.expires_after(period);
        co_await state_->done.async_wait(ec_awaitable(ec));
    }
    co_return state_->running == 0;
}

awaitable<void> run_all(std::vector<std::function<awaitable<void>()>> tasks, Logger &log,
                        std::string prefix) {
    TaskJoin join(co_await asio::this_coro::executor, log, std::move(prefix));
    for (auto &task : tasks)
        join.spawn(std::move(task));
    co_await join.wait();
}

} // namespace core
