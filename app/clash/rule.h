#pragma once

#include <QList>
#include <QString>

#include <optional>

/// Rule kinds of the classic table, in table order, plus `other` for the many
/// further kinds Clash-family cores run (RULE-SET, DOMAIN-REGEX, IP-ASN, ...):
/// the app only lists those, and the core decides whether it can run them.
enum class RuleType {
    domain,
    domainSuffix,
    domainKeyword,
    ipCidr,
    ipCidr6,
    srcIpCidr,
    dstPort,
    srcPort,
    processName,
    processPath,
    and_,
    or_,
    not_,
    geoSite,
    geoIp,
    inType,
    inUser,
    inName,
    network,
    subRule,
    match,
    other,
};

namespace RuleTypeExOnString {
/// Exact, case-sensitive; no value outside the classic table.
std::optional<RuleType> toRuleType(const QString &text);
}
/// Rule text of a classic kind ("DOMAIN-SUFFIX"); empty for `other`.
QString ruleText(RuleType type);
/// "RuleType.domainSuffix"
QString textForm(RuleType type);

/// One rule line: TYPE,payload[,policy][,no-resolve].
class Rule {
public:
    /// Splits a rule line at every ",". With `containRule` the last part is the
    /// policy (sub-rule sets are read without). Throws ConfigReadError for a line
    /// with nothing after its type word and for MATCH without a policy.
    static Rule fromClashRuleString(const QString &line, bool containRule = true);

    RuleType type = RuleType::match;
    /// The line's own type word; equals ruleText(type) for the classic kinds.
    QString typeText;
    QString payload;
    bool noResolve = false;
    /// The policy, decoded.
    QString rule;

    /// "type:IP-CIDR,10.0.0.0/8,no-resolve,rule:DIRECT"
    QString toString() const;
};

/// A named set of rules without policies ("sub-rules").
class SubRule {
public:
    QString name;
    QList<Rule> rules;

    /// "name:" + name + "," + "rules:" + the rules' texts joined with ",".
    QString toString() const;
};
