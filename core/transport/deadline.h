#pragma once
#include <chrono>
#include <functional>
#include <memory>

#include "common/asio.h"

namespace core {

/// Runs `on_expire` (typically closing a socket) if the scope is still alive after `timeout`.
/// Must be created on the executor (strand) of the I/O it guards.
class Deadline {
public:
    Deadline(asio::any_io_executor ex, std::chrono::steady_clock::duration timeout,
             std::function<void()> on_expire)
        : timer_(std::make_shared<asio::steady_timer>(ex, timeout)),
          state_(std::make_shared<State>()) {
        state_->on_expire = std::move(on_expire);
        timer_->async_wait([state = state_, timer = timer_](error_code ec) {
            if (ec || !state->armed)
                return;
            state->expired = true;
            state->on_expire();
        });
    }
    ~Deadline() { cancel(); }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    bool expired() const { return state_->expired; }
    /// Disarms it: the handshake it guarded is over.
    void cancel() {
        if (!state_->armed)
            return;
        state_->armed = false;
        timer_->cancel();
    }
    void extend(std::chrono::steady_clock::duration timeout) {
        if (state_->expired)
            return;
        timer_->expires_after(timeout);
        timer_->async_wait([state = state_, timer = timer_](error_code ec) {
            if (ec || !state->armed)
                return;
            state->expired = true;
            state->on_expire();
        });
    }

private:
    struct State {
        bool armed = true;
        bool expired = false;
        std::function<void()> on_expire;
    };
    std::shared_ptr<asio::steady_timer> timer_;
    std::shared_ptr<State> state_;
};

} // namespace core
