#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "transport/metadata.h"

namespace core {

/// One proxied connection as the controller shows it.
struct TrackedConnection {
    std::string id;
    Metadata metadata;
    std::vector<std::string> chains;
    std::string rule;
    std::string rule_payload;
    std::chrono::system_clock::time_point start;
    std::atomic<std::uint64_t> upload{0};
    std::atomic<std::uint64_t> download{0};
    /// Closes the connection from any thread (posts to its strand).
    std::function<void()> close;

    json::Value to_json() const;
};

/// Live connections and the byte totals of the core since start.
class ConnectionTracker {
public:
    std::shared_ptr<TrackedConnection> add(Metadata md, std::vector<std::string> chains,
                                           std::string rule, std::string rule_payload,
                                           std::function<void()> close);
    void remove(const std::string &id);
    /// Counts bytes both for the connection and for the totals.
    void add_upload(TrackedConnection &c, std::size_t n) {
        c.upload += n;
        upload_total_ += n;
    }
    void add_download(TrackedConnection &c, std::size_t n) {
        c.download += n;
        download_total_ += n;
    }
    std::uint64_t upload_total() const { return upload_total_; }
    std::uint64_t download_total() const { return download_total_; }

    /// False when no such connection exists.
    bool close(const std::string &id);
    void close_all();
    std::size_t size() const;
    /// {downloadTotal, uploadTotal, connections:[...]}
    json::Value snapshot() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<TrackedConnection>> connections_;
    std::atomic<std::uint64_t> upload_total_{0};
    std::atomic<std::uint64_t> download_total_{0};
};

std::string new_uuid();
std::string rfc3339(std::chrono::system_clock::time_point t);

} // namespace core
