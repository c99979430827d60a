#pragma once
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "outbound/packet_conn.h"
#include "transport/host_resolver.h"
#include "transport/metadata.h"
#include "transport/stream.h"

namespace core {

/// A failed dial; the message says why (refused, timed out, rejected, unsupported type).
class DialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Proxy;

/// The outbounds of the running config by name (proxies, groups, provider proxies), for
/// what dials through another outbound, such as a provider fetched through a proxy.
class ProxyDirectory {
public:
    virtual ~ProxyDirectory() = default;
    /// nullptr when no outbound has that name.
    virtual std::shared_ptr<Proxy> find(const std::string &name) const = 0;
};

/// What every dial needs from the running core.
struct DialContext {
    const HostResolver &resolver;
    std::chrono::milliseconds connect_timeout{5000};
    const ProxyDirectory *proxies = nullptr; ///< null outside a running config
    /// Outbounds this dial already goes through by `dialer-proxy`: bounds a chain that
    /// leads back to where it started.
    int dialer_hops = 0;
    /// For a client on another machine: a DIRECT dial refuses names that resolve to this
    /// machine's loopback addresses.
    bool lan_client = false;
};

struct DelayRecord {
    std::chrono::system_clock::time_point time;
    int delay = 0; ///< milliseconds; 0 = failed
};

/// An outbound: a node (DIRECT, an http or socks5 server, ...) or a group of outbounds.
class Proxy {
public:
    explicit Proxy(std::string name) : name_(std::move(name)) {}
    virtual ~Proxy() = default;

    const std::string &name() const { return name_; }
    /// The controller's type text: "Direct", "Socks5", "Selector", ...
    virtual std::string_view type() const = 0;
    virtual bool supports_udp() const { return false; }
    /// False for entries of types this core cannot dial: listed, never picked automatically.
    virtual bool dialable() const { return true; }
    virtual bool is_group() const { return false; }

    /// A stream to the metadata's target through this outbound. `chain` receives the names
    /// of the outbounds used, node first. Throws DialError.
    virtual awaitable<StreamPtr> dial(const Metadata &md, const DialContext &ctx,
                                      std::vector<std::string> &chain) = 0;

    /// A UDP path for the metadata's target. Throws DialError when this outbound has none.
    virtual awaitable<PacketConnPtr> dial_udp(const Metadata &md, const DialContext &ctx,
                                              std::vector<std::string> &chain);

    /// For relays: the server this node listens on, and the protocol handshake over an
    /// already open stream to it. Nodes that cannot be chained return nullopt.
    virtual std::optional<std::pair<std::string, std::uint16_t>> server() const {
        return std::nullopt;
    }
    virtual awaitable<StreamPtr> handshake(StreamPtr stream, const Metadata &md);

    /// Health, as measured by delay tests and dial results.
    bool alive() const;
    void set_alive(bool alive);
    void record_delay(std::optional<int> delay_ms);
    std::vector<DelayRecord> history() const;
    /// Last successful delay in ms, or nullopt when the last test failed or none ran.
    std::optional<int> last_delay() const;

private:
    std::string name_;
    mutable std::mutex health_mutex_;
    bool alive_ = true;
    std::deque<DelayRecord> history_;
};

using ProxyPtr = std::shared_ptr<Proxy>;

} // namespace core
