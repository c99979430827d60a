#pragma once
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/asio.h"
#include "common/logger.h"

namespace core {

/// A co_spawn completion handler that logs what the coroutine threw, as "<prefix><error>":
/// a coroutine nobody awaits still reports how it failed.
class LogFailure {
public:
    LogFailure(Logger &log, std::string prefix, LogLevel level = LogLevel::Error)
        : log_(&log), prefix_(std::move(prefix)), level_(level) {}
    void operator()(std::exception_ptr failure) const;

private:
    Logger *log_;
    std::string prefix_;
    LogLevel level_;
};

/// Coroutines run side by side on one executor and awaited together. What one of them throws
/// ends only that one and is logged (see LogFailure); the wait goes on for the others.
/// The tasks and the waiting coroutine share one executor (a lane, or a strand).
class TaskJoin {
public:
    TaskJoin(asio::any_io_executor executor, Logger &log, std::string prefix);

    void spawn(awaitable<void> task) {
        ++state_->running;
        asio::co_spawn(executor_, std::move(task), Finish{state_});
    }
    /// `make_task` is kept with the coroutine, so a lambda's captures live as long as it runs.
    template <class F> void spawn(F make_task) {
        ++state_->running;
        asio::co_spawn(executor_, std::move(make_task), Finish{state_});
    }

    /// Resumes once every task spawned so far has ended.
    awaitable<void> wait();
    /// Resumes once every task has ended (true) or after `period` (false), whichever comes
    /// first: for a caller that checks something while it waits.
    awaitable<bool> wait_for(std::chrono::steady_clock::duration period);
    std::size_t running() const { return state_->running; }

private:
    struct State {
        State(asio::any_io_executor executor, Logger &log, std::string prefix)
            : done(executor), report(log, std::move(prefix)) {}
        std::atomic<std::size_t> running{0};
        asio::steady_timer done; ///< cancelled when the last task ends
        LogFailure report;
    };
    struct Finish {
        std::shared_ptr<State> state;
        void operator()(std::exception_ptr failure) const;
    };
    asio::any_io_executor executor_;
    std::shared_ptr<State> state_;
};

/// Runs every task side by side on the current executor and returns once all have ended;
/// failures are logged as "<prefix><error>".
awaitable<void> run_all(std::vector<std::function<awaitable<void>()>> tasks, Logger &log,
                        std::string prefix);

} // namespace core
