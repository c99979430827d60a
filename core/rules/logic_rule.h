#pragma once
#include <vector>

#include "rules/rule.h"

namespace core {

/// AND, OR and NOT over nested rules.
class LogicRule final : public Rule {
public:
    enum class Kind { And, Or, Not };
    LogicRule(Kind kind, std::vector<RulePtr> children, std::string payload)
        : kind_(kind), children_(std::move(children)), payload_(std::move(payload)) {}
    bool match(MatchContext &ctx) const override;
    std::string_view type_name() const override {
        return kind_ == Kind::And ? "AND" : kind_ == Kind::Or ? "OR" : "NOT";
    }
    std::string payload() const override { return payload_; }
    bool needs_ip() const override;
    bool needs_process() const override;

private:
    Kind kind_;
    std::vector<RulePtr> children_;
    std::string payload_;
};

/// SUB-RULE,(condition),name: when the condition matches, the named list is consulted;
/// the rule engine does that part.
class SubRule final : public Rule {
public:
    SubRule(RulePtr condition, std::string payload)
        : condition_(std::move(condition)), payload_(std::move(payload)) {}
    bool match(MatchContext &ctx) const override { return condition_->match(ctx); }
    std::string_view type_name() const override { return "SubRules"; }
    std::string payload() const override { return payload_; }
    bool needs_ip() const override { return condition_->needs_ip(); }
    bool needs_process() const override { return condition_->needs_process(); }

private:
    RulePtr condition_;
    std::string payload_;
};

} // namespace core
