#include "group/group.h"

#include "group/delay_probe.h"

namespace core {

Group::Group(const GroupConfig &config)
    : Proxy(config.name), test_url_(config.url), interval_s_(config.interval),
      timeout_ms_(config.timeout_ms), lazy_(config.lazy) {}

bool Group::supports_udp() const {
    for (const auto &m : members_)
        if (m->supports_udp())
            return true;
    return false;
}

std::vector<std::string> Group::member_names() const {
    std::vector<std::string> out;
    for (const auto &m : members_)
        out.push_back(m->name());
    return out;
}

awaitable<StreamPtr> Group::dial(const Metadata &md, const DialContext &ctx,
                                 std::vector<std::string> &chain) {
    used_ = true;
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
    ProxyPtr member = pick(md);
    if (!member)
        throw DialError("group " + name() + " has no members");
    auto conn = co_await member->dial_udp(md, ctx, chain);
    chain.push_back(name());
    co_return conn;
}

awaitable<void> Group::health_check(const DialContext &ctx) {
    std::vector<std::function<awaitable<void>()>> tasks;
    std::string url = test_url_.empty() ? "https://www.gstatic.com/generate_204" : test_url_;
    for (const auto &m : members_) {
        if (!m->dialable())
            continue;
        tasks.push_back([m, url, &ctx, this]() -> awaitable<void> {
            co_await probe_delay(*m, url, std::chrono::milliseconds(timeout_ms_), ctx);
        });
    }
    co_await run_all(std::move(tasks));
}

} // namespace core
