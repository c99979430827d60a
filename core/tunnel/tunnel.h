#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "common/logger.h"
#include "runtime/runtime.h"
#include "tunnel/connection_tracker.h"

namespace core {

/// An upstream stream opened for a connection, with how it was chosen.
struct Dialed {
    StreamPtr stream;
    std::vector<std::string> chains;
    RouteMatch match;
};

/// Where inbound connections go: metadata → rules → outbound, then relaying with tracking.
/// Holds the current runtime; a reload swaps it without touching running connections.
class Tunnel {
public:
    Tunnel(Logger &log, ConnectionTracker &tracker) : log_(log), tracker_(tracker) {}

    void set_runtime(std::shared_ptr<Runtime> runtime);
    std::shared_ptr<Runtime> runtime() const;

    /// Routes and dials. Throws DialError (logged here) when no stream could be opened.
    awaitable<Dialed> connect(Metadata &md);

    /// Relays client ⇄ upstream until both sides end, the connection idles out or it is closed
    /// from the controller. `client_leftover` is sent upstream first.
    awaitable<void> relay(Stream &client, Dialed dialed, const Metadata &md,
                          std::string client_leftover = {});

    ConnectionTracker &tracker() { return tracker_; }
    Logger &log() { return log_; }

    std::chrono::seconds idle_timeout{300};

private:
    Logger &log_;
    ConnectionTracker &tracker_;
    mutable std::mutex mutex_;
    std::shared_ptr<Runtime> runtime_;
};

} // namespace core
