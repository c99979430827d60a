#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "config/config.h"
#include "outbound/proxy.h"

namespace core {

/// A proxy group: an outbound that picks one of its members per connection.
class Group : public Proxy {
public:
    explicit Group(const GroupConfig &config);
    bool is_group() const override { return true; }
    bool supports_udp() const override;

    void set_members(std::vector<ProxyPtr> members) { members_ = std::move(members); }
    const std::vector<ProxyPtr> &members() const { return members_; }
    std::vector<std::string> member_names() const;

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
    awaitable<void> health_check(const DialContext &ctx);
    const std::string &test_url() const { return test_url_; }
    int interval_seconds() const { return interval_s_; }
    bool lazy() const { return lazy_; }
    /// True when a connection used the group since the last call.
    bool take_used() { return used_.exchange(false); }

protected:
    /// Called when a member failed to dial; automatic groups stop choosing it.
    virtual void on_dial_failed(const ProxyPtr &member) { (void)member; }

    std::vector<ProxyPtr> members_;
    std::string test_url_;
    int interval_s_ = 0;
    int timeout_ms_ = 5000;
    bool lazy_ = true;
    std::atomic<bool> used_{true};
};

using GroupPtr = std::shared_ptr<Group>;

} // namespace core
