#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "outbound/proxy.h"

namespace core {

/// Why an update with nothing usable does not replace a document that had entries (an error
/// page or an emptied list served in place of the real one).
inline constexpr const char *kNoUsableEntries = "the answer has no usable entries";

/// Where a provider's document comes from: a file, an http(s) URL whose answers are kept
/// in that file, or the config itself (an inline payload). The file is always inside the
/// working directory.
class ProviderSource {
public:
    ProviderSource(bool http, std::string url, std::filesystem::path file, int interval_s,
                   ProviderFetch fetch = {})
        : http_(http), url_(std::move(url)), file_(std::move(file)), interval_s_(interval_s),
          fetch_(std::move(fetch)) {}
    /// A document written in the config: never refreshed, nothing kept on disk.
    static std::unique_ptr<ProviderSource> inline_document(std::string text);

    bool http() const { return http_; }
    /// "HTTP", "File" or "Inline", as the controller reports it.
    std::string vehicle_type() const;
    /// Where the document comes from, for log lines: the file, or "its inline payload".
    std::string origin() const;
    const std::string &url() const { return url_; }
    const std::filesystem::path &file() const { return file_; }
    int interval_seconds() const { return interval_s_; }

    /// The file's (or inline payload's) text, or nullopt when it does not exist or cannot be
    /// read.
    std::optional<std::string> read_file() const;
    /// True when an http source should fetch now: no file yet, or it is older than the interval.
    bool stale() const;
    /// Downloads the document (http; through the outbound `proxy` names, found in
    /// `ctx.proxies`) or reads the file again (file). An http answer is written to the file
    /// (atomically, so a reader never sees half of it) only after `accept` took it without
    /// throwing. Throws std::runtime_error.
    awaitable<std::string> fetch(const DialContext &ctx,
                                 const std::function<void(const std::string &)> &accept);

    /// When the document in use was read or fetched.
    std::chrono::system_clock::time_point updated_at() const;
    void touch(std::chrono::system_clock::time_point when);

private:
    void write_file(const std::string &text) const;

    bool http_;
    std::optional<std::string> inline_text_;
    std::string url_;
    std::filesystem::path file_;
    int interval_s_;
    ProviderFetch fetch_;
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point updated_at_{};
};

} // namespace core
