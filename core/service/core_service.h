#pragma once
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/thread_pool.hpp>

#include "api/http_server.h"
#include "api/service_control.h"
#include "dns/dns_listener.h"
#include "inbound/inbound_context.h"
#include "inbound/listener.h"
#include "runtime/runtime.h"
#include "service/idle_memory_trim.h"
#include "service/io_lanes.h"
#include "tunnel/connection_tracker.h"
#include "tunnel/tunnel.h"

namespace core {

/// How a service runs: the core (inbound ports and the controller) or the delay service
/// (its own copy of the config, no inbound ports).
struct CoreOptions {
    std::filesystem::path work_dir;
    std::filesystem::path config_file; ///< absolute, or relative to work_dir
    std::filesystem::path log_file;    ///< absolute, or relative to work_dir
    bool inbounds = true;
    /// Address of the HTTP API; empty = the config's external-controller (or 127.0.0.1:9090).
    std::string api_listen;
    /// Documents never open the inbound ports to the local network: their allow-lan is
    /// ignored (logged once per load) and only PATCH /configs, which needs the controller's
    /// secret, opens them there. The app runs its core this way until the user agreed.
    bool lan_needs_consent = false;
    /// I/O threads. One is fastest here: a second thread costs every connection hand-offs
    /// between threads (p50 setup 320 → 234 µs, one-stream throughput up by a quarter), and
    /// splice leaves little user-space work to share. Slow API work runs on its own thread.
    int threads = 1;
    /// Event loops for client connections, one per CPU and kept on it (see IoLanes); 0 means
    /// one per CPU up to 8, 1 serves connections on the I/O threads above.
    /// ORVANTA_CORE_LANES overrides it (for comparisons).
    int lanes = 0;
};

/// One running service: threads, the current runtime, listeners and its HTTP API.
class CoreService : public ServiceControl {
public:
    using ApiFactory = std::function<HttpHandler(ServiceControl &)>;

    explicit CoreService(CoreOptions options);
    ~CoreService();
    CoreService(const CoreService &) = delete;
    CoreService &operator=(const CoreService &) = delete;

    /// Loads the config, opens the ports and starts serving. Throws ConfigError or
    /// std::runtime_error (port in use) and leaves nothing running then.
    void start(const ApiFactory &api);
    void stop();
    bool running() const { return running_; }

    std::string reload_file(const std::filesystem::path &file, bool rebuild_listeners) override;
    std::string reload_text(const std::string &yaml, bool rebuild_listeners) override;
    std::string check_file(const std::filesystem::path &file) const override;
    Ports ports() const override;
    std::string set_ports(const Ports &ports) override;
    std::string set_ipv6(bool on) override;
    awaitable<std::string> update_geodata() override;
    std::uint16_t api_port() const { return api_ ? api_->port() : 0; }
    /// The actual ports of the open listeners (useful when the config asked for port 0).
    std::vector<std::pair<Listener::Kind, std::uint16_t>> listening() const;
    /// The DNS server's port; 0 when none runs.
    std::uint16_t dns_port() const;

    asio::io_context &io() { return *io_; }
    Logger &log() override { return log_; }
    Tunnel &tunnel() { return tunnel_; }
    /// The limits every inbound handshake obeys (read per connection).
    InboundContext &inbound_limits() { return inbound_ctx_; }
    ConnectionTracker &tracker() override { return tracker_; }
    std::shared_ptr<Runtime> runtime() const override { return tunnel_.runtime(); }
    const std::filesystem::path &config_file() const { return config_file_; }
    const std::filesystem::path &work_dir() const override { return options_.work_dir; }

private:
    asio::thread_pool::executor_type worker() override { return worker_.get_executor(); }
    std::shared_ptr<Runtime> build(Config config) const;
    void apply(std::shared_ptr<Runtime> runtime);
    /// Builds the runtime again from the loaded document (current mode, log level and
    /// selections kept), so the rules read geodata files that were just replaced.
    std::string reload_geodata();
    void open_listeners(const Ports &ports); ///< throws, closing what it opened
    void close_listeners();
    /// Opens, moves or closes the DNS server as the runtime's `dns.listen` and the LAN consent
    /// ask; a failure is logged and leaves the rest running. Under mutex_.
    void follow_dns(const Runtime &runtime);
    /// Inbound ports as a reloaded document asks; the old ones back on failure. Under mutex_.
    void follow_ports(const Ports &wanted);
    /// Runs a change of the service; a failure is logged as "<what> failed: <error>" and its
    /// text returned (empty on success), the way every change reports.
    template <class F> std::string change(std::string_view what, F &&make_change);
    static Ports ports_of(const Config &c);
    /// The ports a loaded document opens: ports_of, kept on loopback under lan_needs_consent.
    Ports document_ports(const Config &c);

    CoreOptions options_;
    std::filesystem::path config_file_;
    Logger log_;
    /// Destroyed first (explicitly), while everything its pending handlers refer to lives.
    std::unique_ptr<asio::io_context> io_ =
        std::make_unique<asio::io_context>(std::max(1, options_.threads));
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    /// Null when connections run on io_.
    std::unique_ptr<IoLanes> lanes_;
    ConnectionTracker tracker_;
    IdleMemoryTrim idle_trim_{tracker_, log_};
    Tunnel tunnel_;
    InboundContext inbound_ctx_;
    mutable std::mutex mutex_; ///< guards reloads, listeners and ports
    std::vector<std::shared_ptr<Listener>> listeners_;
    std::shared_ptr<DnsListener> dns_listener_;
    Ports ports_;
    std::shared_ptr<HttpServer> api_;
    bool running_ = false;
    /// Last, so it is destroyed first: a load still running finishes while what it uses lives.
    asio::thread_pool worker_{1};
};

/// host:port → endpoint; ":9090" means all interfaces. nullopt when malformed.
std::optional<tcp::endpoint> parse_listen_address(const std::string &text);

} // namespace core
