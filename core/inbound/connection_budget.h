#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace core {

/// The most client connections served at once. Past it a new client is closed at once, so
/// the core never runs out of descriptors halfway through the connections it already serves.
class ConnectionBudget {
public:
    void set_limit(std::size_t limit) { limit_.store(limit); }
    std::size_t limit() const { return limit_.load(); }
    std::size_t in_use() const { return in_use_.load(); }

    /// Takes a slot for one more connection; false when all are in use.
    bool try_take() {
        if (in_use_.fetch_add(1) < limit_.load())
            return true;
        in_use_.fetch_sub(1);
        return false;
    }
    void give_back() { in_use_.fetch_sub(1); }

    /// True at most once a minute: when a refusal should be logged.
    bool refusal_worth_logging() {
        auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        auto last = last_logged_.load();
        auto minute = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::minutes(1))
                          .count();
        return (last == 0 || now - last >= minute) &&
               last_logged_.compare_exchange_strong(last, now);
    }

private:
    std::atomic<std::size_t> limit_{SIZE_MAX};
    std::atomic<std::size_t> in_use_{0};
    std::atomic<std::chrono::steady_clock::rep> last_logged_{0};
};

} // namespace core
