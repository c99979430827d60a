#pragma once
#include <cstdint>
#include <string>

#include "config/config.h"
#include "transport/metadata.h"

namespace core {

/// Keeps clients on other machines (served with `allow-lan`) away from this machine's own
/// services: loopback addresses, which local programs trust, and the core's own ports.
class LanGuard {
public:
    /// True for a connection from another machine: not loopback, and not one the core made
    /// itself (those carry no source address).
    static bool from_lan(const Metadata &md);
    /// True for an address that reaches this machine's loopback services.
    static bool reaches_loopback(const asio::ip::address &ip);
    /// Why a client on another machine may not reach the connection's target; empty when it
    /// may. Names are judged where they are resolved (DIRECT dials check what they resolve).
    static std::string refusal(const Metadata &md, const Config &config);
};

} // namespace core
