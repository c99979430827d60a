#pragma once
#include "rules/rule.h"
#include "rules/rule_provider.h"

namespace core {

/// RULE-SET,provider,target: matches what the rule provider's current entries match. A
/// provider that is missing or could not be read matches nothing.
class RuleSetRule final : public Rule {
public:
    RuleSetRule(RuleProviderPtr provider, std::string payload, bool no_resolve)
        : provider_(std::move(provider)), payload_(std::move(payload)), no_resolve_(no_resolve) {}
    bool match(MatchContext &ctx) const override { return provider_ && provider_->match(ctx); }
    std::string_view type_name() const override { return "RuleSet"; }
    std::string payload() const override { return payload_; }
    bool needs_ip() const override { return provider_ && !no_resolve_ && provider_->needs_ip(); }
    bool needs_process() const override { return provider_ && provider_->needs_process(); }
    const RuleProviderPtr &provider() const { return provider_; }

private:
    RuleProviderPtr provider_;
    std::string payload_;
    bool no_resolve_;
};

} // namespace core
