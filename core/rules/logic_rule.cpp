#include "rules/logic_rule.h"

#include <algorithm>

namespace core {

bool LogicRule::match(MatchContext &ctx) const {
    switch (kind_) {
    case Kind::And:
        return std::all_of(children_.begin(), children_.end(),
                           [&](const RulePtr &r) { return r->match(ctx); });
    case Kind::Or:
        return std::any_of(children_.begin(), children_.end(),
                           [&](const RulePtr &r) { return r->match(ctx); });
    case Kind::Not:
        return !children_.empty() && !children_.front()->match(ctx);
    }
    return false;
}

bool LogicRule::needs_ip() const {
    return std::any_of(children_.begin(), children_.end(),
                       [](const RulePtr &r) { return r->needs_ip(); });
}

bool LogicRule::needs_process() const {
    return std::any_of(children_.begin(), children_.end(),
                       [](const RulePtr &r) { return r->needs_process(); });
}

} // namespace core
