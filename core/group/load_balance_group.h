#pragma once
#include <atomic>

#include "group/group.h"

namespace core {

/// load-balance: consistent-hashing (same destination, same member) or round-robin.
class LoadBalanceGroup final : public Group {
public:
    explicit LoadBalanceGroup(const GroupConfig &config)
        : Group(config), round_robin_(config.strategy == "round-robin") {}
    std::string_view type() const override { return "LoadBalance"; }
    std::string now() const override { return {}; }
    ProxyPtr pick(const Metadata &md) override;

    /// The hashing key: the registrable part of a name (last two labels) or the address.
    static std::string hash_key(const Metadata &md);

protected:
    void on_dial_failed(const ProxyPtr &member) override { member->set_alive(false); }

private:
    bool round_robin_;
    std::atomic<std::size_t> next_{0};
};

/// relay: chains members in order, client → first → … → last → target (TCP).
class RelayGroup final : public Group {
public:
    using Group::Group;
    std::string_view type() const override { return "Relay"; }
    std::string now() const override { return {}; }
    ProxyPtr pick(const Metadata &) override {
        auto list = members();
        return list->empty() ? nullptr : list->front();
    }
    awaitable<StreamPtr> dial(const Metadata &md, const DialContext &ctx,
                              std::vector<std::string> &chain) override;
};

} // namespace core
