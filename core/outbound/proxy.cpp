/*
 * Holds what every outbound shares. handshake and dial_udp fail with DialError unless a subclass
 * overrides them, and the health state (the alive flag and the last delay results) sits under one
 * mutex so that concurrent readers and writers see consistent values.
 */
#include "outbound/proxy.h"

namespace core {

awaitable<StreamPtr> Proxy::handshake(StreamPtr, const Metadata &) {
    throw DialError("proxy " + name() + " cannot be chained in a relay");
    // The co_return makes this a coroutine, so the throw happens inside its body rather than at
    // the call.
    co_return nullptr;
}

awaitable<PacketConnPtr> Proxy::dial_udp(const Metadata &, const DialContext &,
                                         std::vector<std::string> &) {
    throw DialError("proxy " + name() + " does not carry UDP");
    co_return nullptr;
}

bool Proxy::alive() const {
    std::lock_guard lock(health_mutex_);
    return alive_;
}

void Proxy::set_alive(bool alive) {
    std::lock_guard lock(health_mutex_);
    alive_ = alive;
}

void Proxy::record_delay(std::optional<int> delay_ms) {
    std::lock_guard lock(health_mutex_);
    // A failed test (nullopt) marks the proxy dead and is stored as delay 0.
    alive_ = delay_ms.has_value();
    history_.push_back({std::chrono::system_clock::now(), delay_ms.value_or(0)});
    // At most ten records are kept; the oldest go first.
    while (history_.size() > 10)
        history_.pop_front();
}

std::vector<DelayRecord> Proxy::history() const {
    std::lock_guard lock(health_mutex_);
    return {history_.begin(), history_.end()};
}

std::optional<int> Proxy::last_delay() const {
    std::lock_guard lock(health_mutex_);
    if (history_.empty() || history_.back().delay == 0)
        return std::nullopt;
    return history_.back().delay;
}

} // namespace core
