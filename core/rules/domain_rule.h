#pragma once
#include <optional>

#include "common/regex.h"

#include "rules/rule.h"

namespace core {

/// DOMAIN, DOMAIN-SUFFIX, DOMAIN-KEYWORD and DOMAIN-REGEX: match requests made by name only.
class DomainRule final : public Rule {
public:
    enum class Kind { Exact, Suffix, Keyword, Regex };
    /// Throws std::invalid_argument for a bad regular expression.
    DomainRule(Kind kind, std::string payload);
    bool match(MatchContext &ctx) const override;
    std::string_view type_name() const override;
    std::string payload() const override { return payload_; }
    Kind kind() const { return kind_; }
    /// The name in lower case (a suffix without its leading dot), or the expression.
    const std::string &pattern() const { return payload_; }

private:
    Kind kind_;
    std::string payload_;
    std::optional<Regex> regex_;
};

} // namespace core
