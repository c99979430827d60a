#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule.h"

namespace core {

class RuleProvider;
class GeoDataBinder;

/// Parses rule texts such as "DOMAIN-SUFFIX,example.com,Proxy" and
/// "AND,((DOMAIN,x),(NETWORK,UDP)),Proxy". Throws std::invalid_argument with the reason.
class RuleParser {
public:
    /// Rule types that are read but cannot be evaluated yet are reported here once per type.
    using InertReporter = std::function<void(const std::string &type, const std::string &text)>;

    /// Finds a rule provider by name for RULE-SET; nullptr when there is none.
    using ProviderLookup = std::function<std::shared_ptr<RuleProvider>(const std::string &)>;

    /// GEOSITE and GEOIP rules are handed to `geodata`, which gives them their data once the
    /// whole document is parsed; without one, GEOSITE is reported as inert.
    explicit RuleParser(InertReporter report, ProviderLookup providers = {},
                        GeoDataBinder *geodata = nullptr)
        : report_(std::move(report)), providers_(std::move(providers)), geodata_(geodata) {}

    /// A full rule with its target (the last field, or the sub-rule name for SUB-RULE).
    RulePtr parse(std::string_view text) const;
    /// A condition inside a logic rule: no target.
    RulePtr parse_condition(std::string_view text) const;

    /// Splits at top-level commas, keeping parenthesised groups whole.
    static std::vector<std::string> split(std::string_view text);

private:
    RulePtr build(const std::string &type, const std::string &payload,
                  const std::vector<std::string> &params) const;
    InertReporter report_;
    ProviderLookup providers_;
    GeoDataBinder *geodata_;
};

} // namespace core
