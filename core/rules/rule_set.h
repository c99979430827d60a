#pragma once
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/config.h"
#include "rules/rule.h"
#include "rules/rule_parser.h"
#include "transport/host_resolver.h"

namespace core {

/// The outcome of routing: which target, by which rule.
struct RouteMatch {
    std::string target;
    std::string rule; ///< type text, e.g. "DomainSuffix"; empty when nothing matched
    std::string rule_payload;
};

/// The main rule list and the named sub-rule lists of a config.
class RuleSet {
public:
    /// Throws ConfigError naming the line of a bad rule or an unknown target.
    /// `is_target` says whether a name is an outbound or group.
    /// `providers` finds the rule providers RULE-SET rules name.
    RuleSet(const Config &config, const std::function<bool(const std::string &)> &is_target,
            Logger &log, RuleParser::ProviderLookup providers = {});

    /// First match wins; no match is DIRECT. Resolves the destination at most once, and only
    /// when a rule needing an address is reached.
    awaitable<RouteMatch> match(MatchContext &ctx, const HostResolver &resolver) const;

    const std::vector<RulePtr> &rules() const { return rules_; }

private:
    awaitable<bool> match_list(const std::vector<RulePtr> &list, MatchContext &ctx,
                               const HostResolver &resolver, RouteMatch &out, int depth) const;

    std::vector<RulePtr> rules_;
    std::unordered_map<std::string, std::vector<RulePtr>> sub_rules_;
    std::unordered_set<const Rule *> unusable_; ///< rules whose target does not exist
};

} // namespace core
