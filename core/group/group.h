#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "config/config.h"
#include "outbound/member_filter.h"
#include "outbound/proxy.h"

namespace core {

class ProxyProvider;
using MemberList = std::shared_ptr<const std::vector<ProxyPtr>>;

/// A proxy group: an outbound that picks one of its members per connection.
class Group : public Proxy {
public:
    /// Throws std::invalid_argument for a filter expression that does not compile.
    explicit Group(const GroupConfig &config);
    bool is_group() const override { return true; }
    bool supports_udp() const override;

    void set_members(std::vector<ProxyPtr> members);
    /// A snapshot: providers may replace the list while connections read it.
    MemberList members() const;
    std::vector<std::string> member_names() const;
    /// Listed proxies first, then the proxies of each `use` provider in order that pass the
    /// group's filter. The members follow the providers when they refresh (refresh_members).
    void set_sources(std::vector<ProxyPtr> listed,
                     std::vector<std::shared_ptr<ProxyProvider>> providers);
    void refresh_members();
    bool uses(const ProxyProvider &provider) const;
    /// `filter`, `exclude-filter` and `exclude-type`: which of the proxies it did not list
    /// by name the group takes.
    const MemberFilter &filter() const { return filter_; }

    /// The member in use now; empty for groups without one (load-balance).
    virtual std::string now() const = 0;
    /// The member a connection with this metadata would use.
    virtual ProxyPtr pick(const Metadata &md) = 0;

    awaitable<StreamPtr> dial(const Metadata &md, const DialContext &ctx,
                              std::vector<std::string> &chain) override;
    awaitable<PacketConnPtr> dial_udp(const Metadata &md, const DialContext &ctx,
                                      std::vector<std::string> &chain) override;

    /// Groups that test their members on a timer (url-test, fallback, load-balance with a url).
    bool wants_health_check() const { return !test_url_.empty() && interval_s_ > 0; }
    /// Tests every dialable member at once; results land in each member's history.
    awaitable<void> health_check(const DialContext &ctx, Logger &log);
    const std::string &test_url() const { return test_url_; }
    int interval_seconds() const { return interval_s_; }
    bool lazy() const { return lazy_; }
    /// True when a connection used the group since the last call.
    bool take_used() { return used_.exchange(false); }

protected:
    /// Called when a member failed to dial; automatic groups stop choosing it.
    virtual void on_dial_failed(const ProxyPtr &member) { (void)member; }

    std::string test_url_;
    int interval_s_ = 0;
    int timeout_ms_ = 5000;
    bool lazy_ = true;
    ExpectedStatus expected_status_;
    std::atomic<bool> used_{true};

private:
    void mark_providers_used();

    const MemberFilter filter_;
    mutable std::mutex members_mutex_;
    MemberList member_list_ = std::make_shared<const std::vector<ProxyPtr>>();
    std::vector<ProxyPtr> listed_;
    std::vector<std::shared_ptr<ProxyProvider>> providers_;
    std::atomic<bool> has_providers_{false};
};

using GroupPtr = std::shared_ptr<Group>;

} // namespace core
