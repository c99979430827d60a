#pragma once
#include "group/group.h"

namespace core {

/// url-test: the alive member with the lowest delay; moves off the current member only when
/// it is dead or slower than the best by more than `tolerance` ms.
class UrlTestGroup final : public Group {
public:
    explicit UrlTestGroup(const GroupConfig &config)
        : Group(config), tolerance_(config.tolerance) {}
    std::string_view type() const override { return "URLTest"; }
    std::string now() const override;
    ProxyPtr pick(const Metadata &md) override;

protected:
    void on_dial_failed(const ProxyPtr &member) override { member->set_alive(false); }

private:
    ProxyPtr choose() const;
    int tolerance_;
    mutable std::mutex mutex_;
    mutable std::string current_;
};

/// fallback: the first alive member in list order; the first member when none is alive.
class FallbackGroup final : public Group {
public:
    using Group::Group;
    std::string_view type() const override { return "Fallback"; }
    std::string now() const override;
    ProxyPtr pick(const Metadata &md) override;

protected:
    void on_dial_failed(const ProxyPtr &member) override { member->set_alive(false); }
};

} // namespace core
