#pragma once
#include <cstddef>
#include <functional>
#include <optional>

namespace core {

/// Tells the thread running a relay that bulk data is flowing through it. A thread that keeps
/// to one CPU so that short exchanges stay quick (IoLanes) lets the scheduler place it freely
/// while any of its relays carries bulk data: sharing one CPU with a busy client would halve
/// that client's throughput.
class BulkHint {
public:
    struct Hooks {
        std::function<void()> first_began; ///< no bulk relay on this thread → one
        std::function<void()> last_ended;  ///< one → none
    };
    /// For the calling thread; threads without hooks ignore hints.
    static void install(Hooks hooks);

    /// Marks one relay as bulk for the scope's life. Ends on the thread it began on (a relay
    /// runs on one thread), or with the hooks' owner already gone at shutdown.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        struct BulkHintState *state_;
    };

    /// Watches a relay's reads: once four in a row were full, the relay is bulk (a Scope
    /// for the watch's life).
    class Watch {
    public:
        /// `full`: the size from which a read counts as full. True on the read that made the
        /// relay bulk, false before and after.
        bool note(std::size_t n, std::size_t full) {
            if (scope_)
                return false;
            full_reads_ = n >= full ? full_reads_ + 1 : 0;
            if (full_reads_ < kFullReads)
                return false;
            scope_.emplace();
            return true;
        }

    private:
        static constexpr unsigned kFullReads = 4;
        unsigned full_reads_ = 0;
        std::optional<Scope> scope_;
    };
};

} // namespace core
