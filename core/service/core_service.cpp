/*
 * Runs one service instance: either the core, with inbound ports, a DNS server and a controller,
 * or the delay service, which has no inbound ports. A document is parsed into a Config, turned
 * into a Runtime by build, and installed by apply into the Tunnel that connections consult. Each
 * later change (reload, port change, IPv6 switch, new geodata) builds a fresh runtime outside
 * mutex_ and then applies it under the lock. start must run before anything is served; stop closes
 * listeners, waits briefly for tracked sessions, then stops the lanes and joins the I/O threads.
 * Changes report failure as returned text through change.
 */
#include "service/core_service.h"

#include <cstdlib>

#include "common/parse_int.h"
#include "config/config_parser.h"
#include "service/descriptor_limit.h"

namespace core {

namespace {
// Absolute and empty paths pass through unchanged, so an empty log path stays empty; with work_dir
// /w, a relative config.yaml becomes /w/config.yaml.
std::filesystem::path under(const std::filesystem::path &dir, const std::filesystem::path &p) {
    return p.is_absolute() || p.empty() ? p : dir / p;
}
} // namespace

std::optional<tcp::endpoint> parse_listen_address(const std::string &text) {
    // The last colon splits host from port, so IPv6 literals keep their inner colons: "[::1]:6540"
    // gives host "[::1]" and port 6540.
    auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    std::string host = text.substr(0, colon);
    auto port = parse_int(std::string_view(text).substr(colon + 1), 0, 65535);
    if (!port)
        return std::nullopt;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // An empty host, as in ":9090", or "*" means every IPv4 interface; "localhost" is mapped by
    // hand because make_address takes only literal addresses.
    if (host.empty() || host == "*")
        host = "0.0.0.0";
    if (host == "localhost")
        host = "127.0.0.1";
    error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec)
        return std::nullopt;
    return tcp::endpoint(addr, static_cast<std::uint16_t>(*port));
}

// This relies on declaration order in the class: options_ precedes config_file_ and log_, so those
// read the moved-in options, and tracker_ and log_ exist before tunnel_ receives references to
// them.
CoreService::CoreService(CoreOptions options)
    : options_(std::move(options)), config_file_(under(options_.work_dir, options_.config_file)),
      log_(under(options_.work_dir, options_.log_file)),
      tunnel_(log_, tracker_), inbound_ctx_{tunnel_} {
    inbound_ctx_.single_io_thread = options_.threads <= 1;
    // Only the core takes client connections, so only it raises the descriptor limit and caps
    // connections, for instance to 128 at 1024 descriptors.
    if (options_.inbounds)
        inbound_ctx_.connections.set_limit(connections_for_descriptors(raise_descriptor_limit()));
    int lanes = options_.lanes;
    // The environment variable overrides the option; text that is not a number gives 0, which,
    // like any value below 1, asks for up to 8 lanes.
    if (const char *v = std::getenv("ORVANTA_CORE_LANES"))
        lanes = parse_int(v).value_or(0);
    if (lanes != 1 && options_.inbounds) {
        lanes_ = std::make_unique<IoLanes>(lanes > 0 ? static_cast<std::size_t>(lanes) : 8);
        // One usable CPU yields one lane, which adds nothing over the I/O threads, so connections
        // then stay on io_.
        if (lanes_->size() < 2)
            lanes_.reset();
    }
}

CoreService::~CoreService() {
    stop();
}

std::shared_ptr<Runtime> CoreService::build(Config config) const {
    // The delay service routes nothing: its runtime does without the geodata (the core's
    // runtime in the same process holds it).
    return Runtime::build(std::move(config), options_.work_dir, const_cast<Logger &>(log_),
                          options_.inbounds);
}

CoreService::Ports CoreService::ports_of(const Config &c) {
    return Ports{c.port, c.socks_port, c.mixed_port, c.allow_lan, c.bind_address};
}

CoreService::Ports CoreService::document_ports(const Config &c) {
    Ports ports = ports_of(c);
    // The consent rule only narrows: a document asking for LAN access is kept on loopback, and one
    // without allow-lan passes as written.
    if (options_.lan_needs_consent && ports.allow_lan && options_.inbounds) {
        log_.warn("allow-lan is set by the configuration but devices on the local network were "
                  "not allowed: listening on 127.0.0.1 only");
        ports.allow_lan = false;
    }
    return ports;
}

void CoreService::start(const ApiFactory &api) {
    std::lock_guard lock(mutex_);
    if (running_)
        return;
    // Parsing and building come before any port opens, so a bad document throws while nothing is
    // listening yet.
    auto config = ConfigParser::parse_file(config_file_);
    log_.set_level(config.log_level);
    auto rt = build(config);
    std::string listen = options_.api_listen;
    // The explicit option wins over the document's external-controller; with neither, the API uses
    // loopback port 9090.
    if (listen.empty())
        listen = config.external_controller.empty() ? "127.0.0.1:9090" : config.external_controller;
    auto endpoint = parse_listen_address(listen);
    if (!endpoint)
        throw ConfigError("invalid listen address '" + listen + "'");
    // Without a secret anyone who can reach the address could drive the core (the delay
    // service is never served beyond this machine): such an API stays closed and the rest
    // still runs.
    bool secret = options_.inbounds && !config.secret.empty();
    bool open_api = secret || endpoint->address().is_loopback();
    if (!open_api)
        log_.error(std::string(options_.inbounds ? "controller" : "delay service") +
                   " not started: " + listen +
                   " is reachable from other machines and no secret is set");
    if (options_.inbounds)
        open_listeners(document_ports(config));
    try {
        if (open_api)
            api_ = HttpServer::open(*io_, *endpoint, api(*this), log_);
    } catch (...) {
        // open_listeners cleans up its own failure; if the API fails afterwards, the listeners
        // just opened are closed so start leaves nothing running.
        close_listeners();
        throw;
    }
    // The runtime is in the tunnel before any thread runs io_. apply sees running_ still false, so
    // a new DNS listener stays unstarted until the start call further down.
    apply(rt);
    work_.emplace(io_->get_executor());
    for (int i = 0; i < std::max(1, options_.threads); ++i)
        threads_.emplace_back([this] { io_->run(); });
    if (lanes_)
        lanes_->start();
    idle_trim_.start(*io_);
    // Accepting begins only once the I/O threads and lanes run, and running_ is set last.
    for (auto &l : listeners_)
        l->start();
    if (dns_listener_)
        dns_listener_->start();
    if (api_)
        api_->start();
    running_ = true;
    log_.info("core started: " + config_file_.string() +
              (api_ ? ", API on " + listen : std::string(", no API")));
}

void CoreService::stop() {
    {
        std::lock_guard lock(mutex_);
        // A second stop, or stop from the destructor after an explicit stop, returns here.
        if (!running_)
            return;
        running_ = false;
        close_listeners();
        if (dns_listener_)
            dns_listener_->stop();
        dns_listener_.reset();
        if (api_)
            api_->stop();
        tracker_.close_all();
        idle_trim_.stop();
        if (auto rt = tunnel_.runtime())
            rt->stop();
        // Dropping the work guard lets run return once io_ has nothing left to do.
        work_.reset();
    }
    // Give sessions a moment to end on their own, then stop hard.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (tracker_.size() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (lanes_)
        lanes_->stop();
    io_->stop();
    for (auto &t : threads_)
        if (t.joinable())
            t.join();
    threads_.clear();
    log_.info("core stopped");
}

void CoreService::apply(std::shared_ptr<Runtime> runtime) {
    // The old runtime stays until the new one is ready: selections are copied from it first, and
    // it stops only after the tunnel points at the replacement.
    auto old = tunnel_.runtime();
    if (old)
        runtime->carry_selections(*old);
    if (options_.inbounds)
        runtime->start_health_checks(*io_);
    runtime->start_providers(*io_);
    if (options_.inbounds)
        runtime->start_geodata(*io_, [this] {
            // The reload runs on the single worker thread instead of inside the callback, and only
            // while the service is running.
            asio::post(worker_, [this] {
                {
                    std::lock_guard lock(mutex_);
                    if (!running_) // stopped meanwhile: nothing would serve a rebuilt runtime
                        return;
                }
                reload_geodata();
            });
        });
    log_.set_level(runtime->config().log_level);
    tunnel_.set_runtime(runtime);
    // DNS is reconciled after set_runtime, because the listener's resolver reads the tunnel's
    // current runtime.
    follow_dns(*runtime);
    if (old)
        old->stop();
}

void CoreService::follow_dns(const Runtime &runtime) {
    if (!options_.inbounds)
        return;
    const auto &settings = runtime.dns_settings();
    std::optional<std::pair<asio::ip::address, std::uint16_t>> wanted;
    // No dns settings or no listen address leaves wanted empty, so any running DNS listener is
    // closed below.
    if (settings && settings->listen) {
        wanted = settings->listen;
        if (!ports_.allow_lan && !wanted->first.is_loopback()) {
            log_.warn("dns.listen asks for " + wanted->first.to_string() +
                      " but devices on the local network were not allowed: the DNS server "
                      "listens on the loopback address only");
            wanted->first = wanted->first.is_v6()
                                ? asio::ip::address(asio::ip::address_v6::loopback())
                                : asio::ip::address(asio::ip::address_v4::loopback());
        }
    }
    // A requested port of 0 accepts whatever port the running listener has, so reloading the same
    // document keeps it.
    if (dns_listener_ && wanted && dns_listener_->address() == wanted->first &&
        (wanted->second == 0 || dns_listener_->port() == wanted->second))
        return; // already there
    if (dns_listener_)
        dns_listener_->stop();
    dns_listener_.reset();
    if (!wanted)
        return;
    try {
        dns_listener_ = DnsListener::open(
            *io_, wanted->first, wanted->second,
            [this] {
                // The resolver is looked up on each use, so later reloads reach the DNS server
                // without reopening it; with no runtime the lambda returns null.
                auto rt = tunnel_.runtime();
                return rt ? rt->dns() : nullptr;
            },
            log_);
        if (running_)
            dns_listener_->start();
        log_.info("DNS server listening on " + wanted->first.to_string() + " port " +
                  std::to_string(dns_listener_->port()) + " (UDP and TCP)");
    } catch (const std::exception &e) {
        // A DNS failure is only logged and never propagates to start or a reload.
        log_.error(std::string("DNS server not started: ") + e.what());
    }
}

std::uint16_t CoreService::dns_port() const {
    std::lock_guard lock(mutex_);
    return dns_listener_ ? dns_listener_->port() : 0;
}

void CoreService::open_listeners(const Ports &ports) {
    // One address serves all three kinds, and each listener gets every lane's context, or io_
    // alone when there are no lanes.
    auto addr = Listener::bind_address(ports.allow_lan, ports.bind_address);
    std::vector<asio::io_context *> contexts;
    if (lanes_)
        for (std::size_t i = 0; i < lanes_->size(); ++i)
            contexts.push_back(&lanes_->context(i));
    else
        contexts.push_back(io_.get());
    std::vector<std::shared_ptr<Listener>> opened;
    try {
        // A port of 0 or below leaves that kind closed.
        if (ports.mixed_port > 0)
            opened.push_back(Listener::open(contexts, inbound_ctx_, Listener::Kind::Mixed,
                                            tcp::endpoint(addr, ports.mixed_port)));
        if (ports.port > 0)
            opened.push_back(Listener::open(contexts, inbound_ctx_, Listener::Kind::Http,
                                            tcp::endpoint(addr, ports.port)));
        if (ports.socks_port > 0)
            opened.push_back(Listener::open(contexts, inbound_ctx_, Listener::Kind::Socks,
                                            tcp::endpoint(addr, ports.socks_port)));
    } catch (...) {
        // Listeners opened before the failing one are stopped, so a failure leaves none of the new
        // set behind.
        for (auto &l : opened)
            l->stop();
        throw;
    }
    // listeners_ and ports_ change only after all kinds opened; after a failure, ports_ still
    // holds the previous ports that callers reopen.
    listeners_ = std::move(opened);
    ports_ = ports;
}

void CoreService::close_listeners() {
    for (auto &l : listeners_)
        l->stop();
    listeners_.clear();
}

// Any std::exception becomes its message in both the log and the return value; an empty string
// means success.
template <class F> std::string CoreService::change(std::string_view what, F &&make_change) {
    try {
        make_change();
        return {};
    } catch (const std::exception &e) {
        log_.error(std::string(what) + " failed: " + e.what());
        return e.what();
    }
}

void CoreService::follow_ports(const Ports &wanted) {
    if (!options_.inbounds)
        return;
    // The old listeners close first, so the new set may reuse the same port numbers.
    close_listeners();
    try {
        open_listeners(wanted);
    } catch (const std::exception &) {
        // Retrying with ports_ works because open_listeners left it untouched; the original error
        // is then rethrown for change to report.
        open_listeners(ports_); // the old ports were just released
        throw;
    }
    if (running_)
        for (auto &l : listeners_)
            l->start();
}

std::string CoreService::reload_file(const std::filesystem::path &file, bool rebuild_listeners) {
    return change("reload", [&] {
        // An empty path rereads the current file. Parsing and building run without the lock, so a
        // failing load changes nothing.
        auto config = ConfigParser::parse_file(file.empty() ? config_file_ : file);
        auto rt = build(config);
        // Only a reload that reopens the ports applies (and explains) the document's.
        std::optional<Ports> ports;
        // Without rebuild_listeners, the open ports and ports_ stay as they are even if the
        // document names others.
        if (rebuild_listeners)
            ports = document_ports(config);
        std::lock_guard lock(mutex_);
        if (ports)
            follow_ports(*ports);
        // The new path is kept only after the ports were followed; a port failure throws before
        // this line and before apply.
        if (!file.empty())
            config_file_ = file;
        apply(rt);
        log_.info("configuration reloaded from " + config_file_.string());
    });
}

std::string CoreService::reload_text(const std::string &yaml, bool rebuild_listeners) {
    return change("reload", [&] {
        // config_file_ is not touched here, so it keeps naming the last file loaded.
        auto config = ConfigParser::parse_text(yaml);
        auto rt = build(config);
        // Only a reload that reopens the ports applies (and explains) the document's.
        std::optional<Ports> ports;
        if (rebuild_listeners)
            ports = document_ports(config);
        std::lock_guard lock(mutex_);
        if (ports)
            follow_ports(*ports);
        apply(rt);
        log_.info("configuration reloaded from a payload");
    });
}

std::string CoreService::check_file(const std::filesystem::path &file) const {
    // Only a check: its answer is the result, nothing changed that the log should tell.
    try {
        // The built runtime is discarded on return; only whether parsing or building throws
        // matters.
        build(ConfigParser::parse_file(file));
        return {};
    } catch (const std::exception &e) {
        return e.what();
    }
}

std::string CoreService::set_ipv6(bool on) {
    return change("IPv6 change", [&] {
        auto current = runtime();
        // The rebuild starts from the current runtime's config and carries over its mode and the
        // logger's level, both of which may have changed since load.
        Config config = current->config();
        config.ipv6 = on;
        config.mode = current->mode();
        config.log_level = log_.level();
        auto rt = build(std::move(config));
        std::lock_guard lock(mutex_);
        apply(rt);
        log_.info(std::string("IPv6 turned ") + (on ? "on" : "off"));
    });
}

std::string CoreService::reload_geodata() {
    return change("reload with new geodata", [&] {
        auto current = runtime();
        Config config = current->config();
        config.mode = current->mode();
        config.log_level = log_.level();
        auto rt = build(std::move(config));
        std::lock_guard lock(mutex_);
        apply(rt);
        log_.info("configuration reloaded with new geodata files");
    });
}

awaitable<std::string> CoreService::update_geodata() {
    Runtime::GeoDataUpdate update;
    try {
        // If the update itself fails, its message is the whole answer and nothing is reloaded.
        update = co_await runtime()->update_geodata();
    } catch (const std::exception &e) {
        co_return std::string(e.what());
    }
    std::string error = update.errors;
    // The runtime is rebuilt only when at least one file was replaced; errors are joined with ";
    // ", so update errors "a" and reload failure "b" give "a; b".
    if (update.replaced > 0) {
        std::string reload = co_await off_io([this] { return reload_geodata(); });
        if (!reload.empty())
            error += (error.empty() ? "" : "; ") + reload;
    }
    co_return error;
}

CoreService::Ports CoreService::ports() const {
    std::lock_guard lock(mutex_);
    return ports_;
}

std::string CoreService::set_ports(const Ports &ports) {
    return change("port change", [&] {
        // The whole change runs under mutex_; with no inbound ports, the delay service reports
        // success without doing anything.
        std::lock_guard lock(mutex_);
        if (!options_.inbounds)
            return;
        auto old = ports_;
        close_listeners();
        try {
            open_listeners(ports);
        } catch (const std::exception &) {
            // After a failure, the previous ports are reopened if possible, whatever is open is
            // started, and the original error is rethrown.
            try {
                open_listeners(old);
            } catch (const std::exception &e) {
                log_.error(std::string("the previous ports could not be opened again: ") +
                           e.what());
            }
            for (auto &l : listeners_)
                l->start();
            throw;
        }
        for (auto &l : listeners_)
            l->start();
        if (auto rt = runtime())
            follow_dns(*rt); // LAN access may have changed
    });
}

std::vector<std::pair<Listener::Kind, std::uint16_t>> CoreService::listening() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<Listener::Kind, std::uint16_t>> out;
    for (const auto &l : listeners_)
        out.emplace_back(l->kind(), l->port());
    return out;
}

} // namespace core
