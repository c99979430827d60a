#include "rules/domain_index.h"

#include <algorithm>

#include "rules/domain_rule.h"

namespace core {

bool DomainIndex::add(const Rule &rule, std::uint32_t position) {
    const auto *name = dynamic_cast<const DomainRule *>(&rule);
    if (name && name->kind() == DomainRule::Kind::Exact)
        exact_.try_emplace(name->pattern(), position);
    else if (name && name->kind() == DomainRule::Kind::Suffix)
        suffix_.try_emplace(name->pattern(), position);
    else
        return false;
    return true;
}

std::uint32_t DomainIndex::find(const Map &map, std::string_view name) {
    auto it = map.find(name);
    return it == map.end() ? none : it->second;
}

std::uint32_t DomainIndex::first_match(std::string_view host) const {
    if (host.empty() || empty())
        return none;
    std::uint32_t first = std::min(find(exact_, host), find(suffix_, host));
    if (suffix_.empty())
        return first;
    for (auto dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1))
        first = std::min(first, find(suffix_, host.substr(dot + 1)));
    return first;
}

} // namespace core
