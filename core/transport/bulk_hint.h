#pragma once
#include <functional>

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
};

} // namespace core
