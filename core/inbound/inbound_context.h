#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "inbound/connection_budget.h"
#include "tunnel/tunnel.h"

namespace core {

/// What an inbound session needs: the tunnel, and the limits every handshake obeys.
struct InboundContext {
    Tunnel &tunnel;
    std::chrono::milliseconds handshake_timeout{10000};
    std::chrono::milliseconds keep_alive_timeout{60000};
    std::size_t max_header_bytes = 64 * 1024;
    /// One thread runs the I/O context: a connection's handlers are serialised already and
    /// need no strand (a strand costs every completion an extra trip through the scheduler).
    bool single_io_thread = true;
    /// Client connections served at once, across every listener.
    ConnectionBudget connections;

    /// The credentials of the running config; empty means no authentication.
    std::vector<Credentials> credentials() const {
        auto rt = tunnel.runtime();
        return rt ? rt->config().authentication : std::vector<Credentials>{};
    }
    /// True when a client at `source` must give credentials: the config asks for them and
    /// the client is outside its skip-auth-prefixes.
    bool needs_credentials(const asio::ip::address &source) const;
    bool check(const std::string &user, const std::string &password) const;

    /// Routes and dials through the tunnel; empty when no stream could be opened. The tunnel
    /// logs a failed dial (DialError); anything else thrown is unexpected and logged here.
    awaitable<std::optional<Dialed>> connect(Metadata &md) const;
};

} // namespace core
