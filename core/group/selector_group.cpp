/*
 * Resolves a selector group's chosen member. select() records a name only if that name is
 * currently a member. now() reports the recorded name, or the first member's name when none is
 * recorded. pick() matches the reported name against the live list.
 */
#include "group/selector_group.h"

namespace core {

std::string SelectorGroup::now() const {
    std::lock_guard lock(mutex_);
    if (!selected_.empty())
        return selected_;
    auto list = members();
    return list->empty() ? std::string() : list->front()->name();
}

ProxyPtr SelectorGroup::pick(const Metadata &) {
    std::string current = now();
    auto list = members();
    for (const auto &m : *list)
        if (m->name() == current)
            return m;
    // A recorded name that is no longer listed falls through to the first member.
    return list->empty() ? nullptr : list->front();
}

bool SelectorGroup::select(const std::string &member) {
    for (const auto &m : *members()) {
        if (m->name() == member) {
            std::lock_guard lock(mutex_);
            selected_ = member;
            return true;
        }
    }
    return false;
}

} // namespace core
