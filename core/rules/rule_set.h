#pragma once
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "rules/domain_index.h"
#include "rules/geodata_binder.h"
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
    /// `providers` finds the rule providers RULE-SET rules name; GEOSITE and GEOIP rules read
    /// the files `geodata` names.
    RuleSet(const Config &config, const std::function<bool(const std::string &)> &is_target,
            Logger &log, RuleParser::ProviderLookup providers = {},
            const GeoDataFiles &geodata = {});

    /// First match wins; no match is DIRECT. Resolves the destination at most once, and only
    /// when a rule needing an address is reached.
    awaitable<RouteMatch> match(MatchContext &ctx, const HostResolver &resolver) const;

    const std::vector<RulePtr> &rules() const { return rules_.rules; }
    /// The geodata files the rules read.
    const GeoDataNeeds &geodata_needs() const { return geodata_needs_; }

private:
    /// One ordered list, the main one or a sub-rule list. Its DOMAIN and DOMAIN-SUFFIX rules
    /// and the full and suffix names of its GEOSITE rules are found through an index; only the
    /// others (and GEOSITE rules with keywords or expressions) are tried one by one. Rules
    /// whose target does not exist never match and are in neither half.
    struct List {
        std::vector<RulePtr> rules;
        DomainIndex names;
        std::vector<std::uint32_t> others; ///< positions, in order
    };
    static List index(std::vector<RulePtr> rules, const std::vector<bool> &usable,
                      const GeoDataBinder &geodata);

    awaitable<bool> match_list(const List &list, MatchContext &ctx, const HostResolver &resolver,
                               RouteMatch &out, int depth) const;
    static void take(const Rule &rule, RouteMatch &out);

    List rules_;
    std::unordered_map<std::string, List> sub_rules_;
    GeoDataNeeds geodata_needs_;
};

} // namespace core
