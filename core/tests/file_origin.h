#pragma once
// An HTTP/1.1 server on 127.0.0.1 that answers GET with documents set by the test (provider
// files, dashboard files), 404 for the rest, or a chosen failure status for everything.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/asio.h"

namespace core::test {

class FileOrigin {
public:
    FileOrigin();
    ~FileOrigin();
    std::uint16_t port() const { return port_; }
    std::string url(const std::string &path) const;
    void set(const std::string &path, std::string body);
    /// GET `path` answers 302 with this Location.
    void redirect(const std::string &path, std::string location);
    /// GET `path` answers exactly `bytes` (head and body), then closes the connection; with a
    /// reset (RST) when `reset`.
    void raw(const std::string &path, std::string bytes, bool reset = false);
    /// Every request answers `status` (e.g. 503) until reset with 0.
    void fail_with(int status) { fail_status_ = status; }
    int requests() const { return requests_; }
    /// The head of the last request, as received.
    std::string last_request() {
        std::lock_guard lock(mutex_);
        return last_request_;
    }

private:
    void serve(tcp::socket socket);
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, std::pair<std::string, bool>> raw_;
    std::string last_request_;
    std::atomic<int> fail_status_{0};
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
};

} // namespace core::test
