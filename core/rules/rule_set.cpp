/*
 * Builds the routing rule lists from a config and walks them to choose a target for a request. The
 * constructor parses the main list and every sub-rule list, warns once per unsupported rule type
 * and once per missing provider, and hands each GEOSITE rule to a binder. Once all lists are
 * parsed, the binder reads the geodata, and `index` splits each list into a name index and an
 * ordered list of the other rules. `match_list` tries those other rules up to the index's first
 * hit. It resolves the host or looks up the client process only when a rule needs it, and it
 * descends into sub-rule lists.
 */
#include "rules/rule_set.h"

#include <set>
#include <stdexcept>

#include "config/config_error.h"
#include "rules/geosite_rule.h"
#include "rules/rule_parser.h"
#include "transport/blocking_work.h"

namespace core {

RuleSet::RuleSet(const Config &config, const std::function<bool(const std::string &)> &is_target,
                 Logger &log, RuleParser::ProviderLookup providers,
                 const GeoDataFiles &geodata) {
    // These two sets make each warning appear once per rule type or provider name, however many
    // lines repeat it.
    std::set<std::string> reported;
    std::set<std::string> missing_providers;
    // With an empty `providers` function every name gives nullptr. The RULE-SET rule is still
    // built with that null provider and then matches nothing.
    auto lookup = [&](const std::string &name) -> std::shared_ptr<RuleProvider> {
        auto p = providers ? providers(name) : nullptr;
        if (!p && missing_providers.insert(name).second)
            log.warn("RULE-SET names rule provider '" + name +
                     "', which is not loaded; its rules never match");
        return p;
    };
    // The binder collects GEOSITE rules while lines are parsed. It is bound only after every list
    // has been parsed, and `index` reads names from it, so that order must hold.
    GeoDataBinder binder;
    RuleParser parser(
        [&](const std::string &type, const std::string &text) {
            if (reported.insert(type).second)
                log.warn("rule type " + type +
                         " cannot be evaluated by this core yet; rules such as '" + text +
                         "' never match");
        },
        lookup, &binder);
    // The sub-rule names are gathered before any parsing, so a SubRules line may name a list that
    // appears later in the config.
    std::set<std::string> sub_names;
    for (const auto &[name, lines] : config.sub_rules)
        sub_names.insert(name);

    // Parsed first, indexed once the geodata the rules name is read.
    struct Parsed {
        std::vector<RulePtr> rules;
        std::vector<bool> usable;
    };
    // Produces two parallel vectors: a rule and a usable flag for each config line, in line order.
    // A parse error stops the whole build as a ConfigError naming the key and the line. An unknown
    // target only warns, and its rule is kept but flagged unusable.
    auto load = [&](const std::vector<RuleLine> &lines, const std::string &where) {
        Parsed parsed;
        auto &out = parsed.rules;
        auto &usable = parsed.usable;
        for (const auto &line : lines) {
            RulePtr rule;
            try {
                rule = parser.parse(line.text);
            } catch (const std::invalid_argument &e) {
                throw ConfigError("invalid config: key '" + where + "' at line " +
                                  std::to_string(line.line) + ": " + e.what());
            }
            // A SubRules rule's target names a sub-rule list, not an outbound or group, so it is
            // checked against `sub_names` instead.
            bool sub = rule->type_name() == "SubRules";
            bool known = sub ? sub_names.count(rule->target()) > 0 : is_target(rule->target());
            if (!known) {
                // Example documents route to groups that come from providers or were never
                // written; the rest of the document still runs.
                log.warn("key '" + where + "' at line " + std::to_string(line.line) + ": " +
                         (sub ? "unknown sub-rule '" : "unknown proxy or group '") +
                         rule->target() + "'; the rule never matches");
            }
            // GEOSITE rules are reported to the binder even when their target is unknown.
            if (const auto *geosite = dynamic_cast<const GeoSiteRule *>(rule.get()))
                binder.listed(*geosite);
            // `usable[i]` always describes `out[i]`; `index` relies on the two vectors lining up.
            usable.push_back(known);
            out.push_back(std::move(rule));
        }
        return parsed;
    };
    Parsed main = load(config.rules, "rules");
    std::vector<std::pair<std::string, Parsed>> subs;
    for (const auto &[name, lines] : config.sub_rules)
        subs.emplace_back(name, load(lines, "sub-rules"));
    // Binding happens once, after the main list and all sub-rule lists are parsed, so a single
    // read covers every GEOSITE rule.
    binder.bind(geodata, log);
    geodata_needs_ = binder.needs(geodata.dat_mode);
    rules_ = index(std::move(main.rules), main.usable, binder);
    for (auto &[name, parsed] : subs)
        sub_rules_[name] = index(std::move(parsed.rules), parsed.usable, binder);
}

// Each usable rule's position `i` goes either into the name index or into `others`. Because `i`
// only grows, `others` stays sorted, which `match_list` needs for its early stop. Unusable rules
// get neither, so they can never match.
RuleSet::List RuleSet::index(std::vector<RulePtr> rules, const std::vector<bool> &usable,
                             const GeoDataBinder &geodata) {
    List list;
    for (std::uint32_t i = 0; i < rules.size(); ++i) {
        if (!usable[i])
            continue;
        if (const auto *geosite = dynamic_cast<const GeoSiteRule *>(rules[i].get())) {
            // Its names join the list's index; what no index finds is tried in order.
            geodata.index_names(*geosite, list.names, i);
            // A GEOSITE rule with patterns the index cannot hold is also put into `others` at the
            // same position, so it is tried in order. Its full and suffix names are already in the
            // index.
            if (geosite->matcher() && geosite->matcher()->has_patterns())
                list.others.push_back(i);
            continue;
        }
        // `add` returns false for rules the index cannot hold; those are tried one by one.
        if (!list.names.add(*rules[i], i))
            list.others.push_back(i);
    }
    list.rules = std::move(rules);
    return list;
}

// Starts at depth 0 on the main list. When nothing matches, the result has an empty rule text,
// which marks the DIRECT default.
awaitable<RouteMatch> RuleSet::match(MatchContext &ctx, const HostResolver &resolver) const {
    RouteMatch out;
    if (!co_await match_list(rules_, ctx, resolver, out, 0))
        out = {"DIRECT", "", ""};
    co_return out;
}

// Copies the rule's target, type text and payload into the result.
void RuleSet::take(const Rule &rule, RouteMatch &out) {
    out = {rule.target(), std::string(rule.type_name()), rule.payload()};
}

awaitable<bool> RuleSet::match_list(const List &list, MatchContext &ctx,
                                    const HostResolver &resolver, RouteMatch &out,
                                    int depth) const {
    // Depth 0 is the main list, so at most nine nested lists are walked before a chain of
    // sub-rules gives up without a match.
    if (depth > 8)
        co_return false; // sub-rules referring to each other
    // The first name rule that matches; the other rules before it still go first, in order.
    const std::uint32_t by_name = list.names.first_match(ctx.host());
    for (std::uint32_t position : list.others) {
        // A position equal to `by_name` (a GEOSITE rule in both halves) is still tried in the
        // loop. If it fails there, the index hit wins after the loop.
        if (position > by_name)
            break;
        const Rule &rule = *list.rules[position];
        // `resolve_attempted` is set before the lookup, so a failed or empty result is not retried
        // by later rules in this list or in sub-lists. Requests that already carry an address, or
        // that have no host, never resolve.
        if (rule.needs_ip() && !ctx.md.destination_ip && !ctx.md.host.empty() &&
            !ctx.resolve_attempted) {
            ctx.resolve_attempted = true;
            try {
                auto addrs = co_await resolver.resolve(ctx.md.host);
                ctx.md.destination_ip = addrs.front();
            } catch (const std::exception &) {
                // Unresolvable: address rules simply do not match.
            }
        }
        // The process lookup runs at most once: `process_path` is set afterwards, even to an empty
        // string. It is skipped when the context has no finder.
        if (rule.needs_process() && !ctx.process_path && ctx.find_process) {
            // Named: g++ 12 destroys a temporary handed to a coroutine twice.
            std::string path;
            const std::function<void()> lookup = [&ctx, &path] { path = ctx.find_process(ctx.md); };
            co_await off_io_thread(lookup);
            ctx.process_path = std::move(path);
        }
        if (!rule.match(ctx))
            continue;
        // A matching SubRules rule hands over to its named list. If that list is missing or
        // nothing in it matches, the walk goes on with the next rule here. A nested match has
        // already filled `out`.
        if (rule.type_name() == "SubRules") {
            auto it = sub_rules_.find(rule.target());
            if (it != sub_rules_.end() &&
                co_await match_list(it->second, ctx, resolver, out, depth + 1))
                co_return true;
            continue;
        }
        take(rule, out);
        co_return true;
    }
    // Neither an ordered rule nor the index matched.
    if (by_name == DomainIndex::none)
        co_return false;
    // Reached only after every ordered rule before the index hit has failed.
    take(*list.rules[by_name], out);
    co_return true;
}

} // namespace core
