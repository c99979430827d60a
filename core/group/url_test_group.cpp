#include "group/url_test_group.h"

namespace core {

ProxyPtr UrlTestGroup::choose() const {
    auto list = members();
    const auto &members_ = *list;
    std::lock_guard lock(mutex_);
    ProxyPtr best;
    int best_delay = 0;
    ProxyPtr current;
    for (const auto &m : members_) {
        if (!m->dialable())
            continue;
        if (m->name() == current_)
            current = m;
        auto d = m->last_delay();
        if (!m->alive() || !d)
            continue;
        if (!best || *d < best_delay) {
            best = m;
            best_delay = *d;
        }
    }
    if (current && current->alive()) {
        auto cd = current->last_delay();
        if (!best || !cd || *cd <= best_delay + tolerance_)
            return current;
    }
    if (!best) {
        // Nothing measured yet: the first member that has not failed.
        for (const auto &m : members_)
            if (m->dialable() && m->alive()) {
                best = m;
                break;
            }
    }
    if (!best) {
        for (const auto &m : members_)
            if (m->dialable()) {
                best = m;
                break;
            }
    }
    current_ = best ? best->name() : std::string();
    return best;
}

std::string UrlTestGroup::now() const {
    auto p = choose();
    return p ? p->name() : std::string();
}

ProxyPtr UrlTestGroup::pick(const Metadata &) {
    return choose();
}

namespace {
/// The first alive member; when none is, the first that can be dialled at all (a node this core
/// cannot dial never serves, even when every other member failed its last check).
ProxyPtr fallback_member(const std::vector<ProxyPtr> &members) {
    for (const auto &m : members)
        if (m->dialable() && m->alive())
            return m;
    for (const auto &m : members)
        if (m->dialable())
            return m;
    return members.empty() ? nullptr : members.front();
}
} // namespace

std::string FallbackGroup::now() const {
    auto p = fallback_member(*members());
    return p ? p->name() : std::string();
}

ProxyPtr FallbackGroup::pick(const Metadata &) {
    return fallback_member(*members());
}

} // namespace core
