#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "common/asio.h"
#include "common/logger.h"
#include "tunnel/connection_tracker.h"

namespace core {

/// Tells, period by period, when the core has just gone quiet after moving bytes: once per
/// quiet spell, not again until more bytes moved.
class QuietSpell {
public:
    /// `moved`: bytes moved since start, read once a period. True in the first period without
    /// movement after one with.
    bool began(std::uint64_t moved) {
        bool quiet = moved == last_seen_;
        last_seen_ = moved;
        if (!quiet || moved == noticed_at_)
            return false;
        noticed_at_ = moved;
        return true;
    }

private:
    std::uint64_t last_seen_ = 0;
    std::uint64_t noticed_at_ = 0;
};

/// Gives the memory that busy spells leave behind back to the system once the core is quiet.
/// Relays free their buffers as they end, but the allocator keeps freed pages inside its heaps
/// (one per thread that allocated), so after a few bulk transfers the core stayed megabytes
/// above where it started (12 MB against 8.5 MB here); trimming brings it back to about 9.5 MB.
class IdleMemoryTrim {
public:
    /// Also how often an idle core wakes up for this: rarely.
    static constexpr std::chrono::seconds period{5};

    IdleMemoryTrim(const ConnectionTracker &tracker, Logger &log) : tracker_(tracker), log_(log) {}
    ~IdleMemoryTrim() { stop(); }

    void start(asio::io_context &io);
    void stop();

private:
    struct State {
        std::atomic<bool> stopped{false};
    };
    static awaitable<void> run(const ConnectionTracker &tracker, std::shared_ptr<State> state);

    const ConnectionTracker &tracker_;
    Logger &log_;
    std::shared_ptr<State> state_;
};

} // namespace core
