#pragma once
#include "group/group.h"

namespace core {

/// select: the member the user chose (the first one until then).
class SelectorGroup final : public Group {
public:
    using Group::Group;
    std::string_view type() const override { return "Selector"; }
    std::string now() const override;
    ProxyPtr pick(const Metadata &md) override;
    /// False when `member` is not one of the group's members.
    bool select(const std::string &member);

private:
    mutable std::mutex mutex_;
    std::string selected_;
};

} // namespace core
