#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include <boost/asio/thread_pool.hpp>

#include "common/asio.h"
#include "common/logger.h"

namespace core {

class ConnectionTracker;
class Runtime;

/// What the HTTP API asks of the service it is installed in: the current runtime, the log and
/// connections, inbound ports, and loading another document. The service implements it, so
/// the API needs nothing else of the service.
class ServiceControl {
public:
    struct Ports {
        int port = 0, socks_port = 0, mixed_port = 0;
        bool allow_lan = false;
        std::string bind_address = "*";
    };

    virtual ~ServiceControl() = default;

    virtual Logger &log() = 0;
    virtual ConnectionTracker &tracker() = 0;
    virtual std::shared_ptr<Runtime> runtime() const = 0;
    virtual const std::filesystem::path &work_dir() const = 0;

    /// Each change returns its error, empty on success; a failed change leaves the service as
    /// it was and is logged by the service.
    /// Loads another document and swaps the whole runtime in, or changes nothing.
    /// With `rebuild_listeners`, inbound ports follow the new document.
    virtual std::string reload_file(const std::filesystem::path &file, bool rebuild_listeners) = 0;
    virtual std::string reload_text(const std::string &yaml, bool rebuild_listeners) = 0;
    /// Parses and builds without applying. Returns the error, empty when valid.
    virtual std::string check_file(const std::filesystem::path &file) const = 0;
    virtual Ports ports() const = 0;
    /// Rebinds inbound ports.
    virtual std::string set_ports(const Ports &ports) = 0;
    /// Turns AAAA answers on or off: the runtime is rebuilt from the loaded document with
    /// the current mode, log level and selections.
    virtual std::string set_ipv6(bool on) = 0;
    /// Downloads the geodata files the document gives URLs for and rebuilds the runtime with
    /// them; the error (every failed download), empty on success.
    virtual awaitable<std::string> update_geodata() = 0;

    /// Runs f on the service's worker thread and resumes where it was awaited: parsing and
    /// building a large document takes long enough to hold up every relay on the I/O thread.
    template <typename F> awaitable<std::invoke_result_t<F &>> off_io(F f) {
        co_return co_await asio::co_spawn(
            worker(), [&f]() -> awaitable<std::invoke_result_t<F &>> { co_return f(); },
            asio::use_awaitable);
    }

protected:
    virtual asio::thread_pool::executor_type worker() = 0;
};

} // namespace core
