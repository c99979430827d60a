#include "group/group.h"

#include <algorithm>

#include "common/task_join.h"
#include "health/delay_probe.h"
#include "provider/proxy_provider.h"

namespace core {

Group::Group(const GroupConfig &config)
    : Proxy(config.name), test_url_(config.url), interval_s_(config.interval),
      timeout_ms_(config.timeout_ms), lazy_(config.lazy), expected_status_(config.expected_status),
      filter_(config.filter, config.exclude_filter, config.exclude_type) {}

bool Group::supports_udp() const {
    for (const auto &m : *members())
        if (m->supports_udp())
            return true;
    return false;
}

void Group::set_members(std::vector<ProxyPtr> members) {
    auto list = std::make_shared<const std::vector<ProxyPtr>>(std::move(members));
    std::lock_guard lock(members_mutex_);
    member_list_ = std::move(list);
}

MemberList Group::members() const {
    std::lock_guard lock(members_mutex_);
    return member_list_;
}

std::vector<std::string> Group::member_names() const {
    std::vector<std::string> out;
    for (const auto &m : *members())
        out.push_back(m->name());
    return out;
}

void Group::set_sources(std::vector<ProxyPtr> listed,
                        std::vector<std::shared_ptr<ProxyProvider>> providers) {
    {
        std::lock_guard lock(members_mutex_);
        listed_ = std::move(listed);
        providers_ = std::move(providers);
        has_providers_ = !providers_.empty();
    }
    refresh_members();
}

void Group::refresh_members() {
    std::vector<ProxyPtr> all;
    std::vector<std::shared_ptr<ProxyProvider>> providers;
    {
        std::lock_guard lock(members_mutex_);
        all = listed_;
        providers = providers_;
    }
    // Names identify members (selection, controller paths): the first of a name wins.
    for (const auto &p : providers)
        for (auto &proxy : p->proxies())
            if (filter_.keeps(proxy->name(), proxy->type()) &&
                std::none_of(all.begin(), all.end(),
                             [&](const ProxyPtr &m) { return m->name() == proxy->name(); }))
                all.push_back(std::move(proxy));
    set_members(std::move(all));
}

bool Group::uses(const ProxyProvider &provider) const {
    std::lock_guard lock(members_mutex_);
    for (const auto &p : providers_)
        if (p.get() == &provider)
            return true;
    return false;
}

awaitable<StreamPtr> Group::dial(const Metadata &md, const DialContext &ctx,
                                 std::vector<std::string> &chain) {
    used_ = true;
    mark_providers_used();
    ProxyPtr member = pick(md);
    if (!member)
        throw DialError("group " + name() + " has no members");
    try {
        auto stream = co_await member->dial(md, ctx, chain);
        chain.push_back(name());
        co_return stream;
    } catch (const DialError &) {
        on_dial_failed(member);
        throw;
    }
}

awaitable<PacketConnPtr> Group::dial_udp(const Metadata &md, const DialContext &ctx,
                                         std::vector<std::string> &chain) {
    used_ = true;
    mark_providers_used();
    ProxyPtr member = pick(md);
    if (!member)
        throw DialError("group " + name() + " has no members");
    auto conn = co_await member->dial_udp(md, ctx, chain);
    chain.push_back(name());
    co_return conn;
}

void Group::mark_providers_used() {
    if (!has_providers_.load(std::memory_order_relaxed))
        return; // the common case costs no lock on the connection path
    std::lock_guard lock(members_mutex_);
    for (const auto &p : providers_)
        p->mark_used();
}

awaitable<void> Group::health_check(const DialContext &ctx, Logger &log) {
    std::vector<std::function<awaitable<void>()>> tasks;
    std::string url = test_url_.empty() ? "https://www.gstatic.com/generate_204" : test_url_;
    for (const auto &m : *members()) {
        if (!m->dialable())
            continue;
        tasks.push_back([m, url, &ctx, this]() -> awaitable<void> {
            co_await probe_delay(*m, url, std::chrono::milliseconds(timeout_ms_), ctx,
                                 expected_status_);
        });
    }
    co_await run_all(std::move(tasks), log, "health check of " + name() + ": ");
}

} // namespace core
