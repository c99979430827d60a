#include "group/selector_group.h"

namespace core {

std::string SelectorGroup::now() const {
    std::lock_guard lock(mutex_);
    if (!selected_.empty())
        return selected_;
    return members_.empty() ? std::string() : members_.front()->name();
}

ProxyPtr SelectorGroup::pick(const Metadata &) {
    std::string current = now();
    for (const auto &m : members_)
        if (m->name() == current)
            return m;
    return members_.empty() ? nullptr : members_.front();
}

bool SelectorGroup::select(const std::string &member) {
    for (const auto &m : members_) {
        if (m->name() == member) {
            std::lock_guard lock(mutex_);
            selected_ = member;
            return true;
        }
    }
    return false;
}

} // namespace core
