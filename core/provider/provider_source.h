#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "outbound/proxy.h"

namespace core {

/// Where a provider's document comes from: a file, or an http(s) URL whose answers are kept
/// in that file. The file is always inside the working directory.
class ProviderSource {
public:
    ProviderSource(bool http, std::string url, std::filesystem::path file, int interval_s)
        : http_(http), url_(std::move(url)), file_(std::move(file)), interval_s_(interval_s) {}

    bool http() const { return http_; }
    /// "HTTP" or "File", as the controller reports it.
    std::string vehicle_type() const { return http_ ? "HTTP" : "File"; }
    const std::string &url() const { return url_; }
    const std::filesystem::path &file() const { return file_; }
    int interval_seconds() const { return interval_s_; }

    /// The file's text, or nullopt when it does not exist or cannot be read.
    std::optional<std::string> read_file() const;
    /// True when an http source should fetch now: no file yet, or it is older than the interval.
    bool stale() const;
    /// Downloads the document (http) or reads the file again (file). An http answer is
    /// written to the file (atomically, so a reader never sees half of it) only after
    /// `accept` took it without throwing. Throws std::runtime_error.
    awaitable<std::string> fetch(const DialContext &ctx,
                                 const std::function<void(const std::string &)> &accept);

    /// When the document in use was read or fetched.
    std::chrono::system_clock::time_point updated_at() const;
    void touch(std::chrono::system_clock::time_point when);

private:
    void write_file(const std::string &text) const;

    bool http_;
    std::string url_;
    std::filesystem::path file_;
    int interval_s_;
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point updated_at_{};
};

} // namespace core
