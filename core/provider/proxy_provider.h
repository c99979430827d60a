#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/regex.h"
#include "config/config.h"
#include "outbound/member_filter.h"
#include "outbound/proxy.h"
#include "provider/provider_source.h"

namespace core {

/// A `proxy-providers` entry: proxies read from a file or an http(s) URL, filtered by name and
/// type, refreshed every `interval`, optionally health-checked. Groups take them through `use`.
class ProxyProvider {
public:
    /// Throws std::invalid_argument for a bad filter expression.
    ProxyProvider(ProxyProviderConfig config, std::unique_ptr<ProviderSource> source);

    const std::string &name() const { return config_.name; }
    const ProxyProviderConfig &config() const { return config_; }
    ProviderSource &source() { return *source_; }
    const ProviderSource &source() const { return *source_; }

    /// The proxies in document order, after the filters.
    std::vector<ProxyPtr> proxies() const;
    /// Parses a provider document and makes its proxies current. Throws std::runtime_error
    /// (and keeps the previous proxies) when the text is not a provider document, or with
    /// `keep_when_empty` when it has no usable proxy while the current list has some.
    void load(const std::string &text, bool keep_when_empty = false);
    /// Fetches again (http) or re-reads the file; on success the proxies change and the
    /// update callback runs. Throws std::runtime_error with the reason.
    awaitable<void> update(const DialContext &ctx);
    /// Runs after every successful load, e.g. so groups pick up the new proxies.
    void set_on_update(std::function<void()> callback);

    /// Tests every proxy of the provider at once.
    awaitable<void> health_check(const DialContext &ctx, Logger &log);
    void mark_used() { used_ = true; }
    bool take_used() { return used_.exchange(false); }

private:
    /// Applies `override` to a proxy's definition; returns its name afterwards.
    std::string apply_override(YAML::Node &node, const std::string &name) const;

    ProxyProviderConfig config_;
    std::unique_ptr<ProviderSource> source_;
    MemberFilter filter_; ///< looks at the names as served, before `override` renames them
    std::vector<std::pair<Regex, std::string>> renames_; ///< override's proxy-name
    mutable std::mutex mutex_;
    std::vector<ProxyPtr> proxies_;
    std::vector<std::string> definitions_; ///< each proxy's YAML, to keep unchanged ones
    std::function<void()> on_update_;
    std::atomic<bool> used_{true};
};

using ProxyProviderPtr = std::shared_ptr<ProxyProvider>;

} // namespace core
