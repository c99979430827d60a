#include "rules/rule_parser.h"

#include <algorithm>
#include <stdexcept>

#include "common/ascii.h"
#include "rules/domain_rule.h"
#include "rules/geodata_binder.h"
#include "rules/geoip_rule.h"
#include "rules/geosite_rule.h"
#include "rules/ip_cidr_rule.h"
#include "rules/logic_rule.h"
#include "rules/port_rule.h"
#include "rules/process_rule.h"
#include "rules/rule_set_rule.h"

namespace core {

namespace {
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

/// "(a),(b)" inside the outer parentheses of a logic payload → {"a", "b"}.
std::vector<std::string> logic_children(const std::string &payload) {
    std::string inner(ascii_trim(payload));
    if (inner.size() < 2 || inner.front() != '(' || inner.back() != ')')
        throw std::invalid_argument("logic rule payload must be in parentheses: " + payload);
    inner = inner.substr(1, inner.size() - 2);
    std::vector<std::string> out;
    for (auto &part : RuleParser::split(inner)) {
        std::string p(ascii_trim(part));
        if (p.size() < 2 || p.front() != '(' || p.back() != ')')
            throw std::invalid_argument("logic rule condition must be in parentheses: " + p);
        out.push_back(p.substr(1, p.size() - 2));
    }
    return out;
}
} // namespace

std::vector<std::string> RuleParser::split(std::string_view text) {
    std::vector<std::string> out;
    int depth = 0;
    std::string cur;
    for (char c : text) {
        if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        if (c == ',' && depth == 0) {
            out.push_back(std::string(ascii_trim(cur)));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(std::string(ascii_trim(cur)));
    return out;
}

RulePtr RuleParser::parse(std::string_view text) const {
    auto parts = split(text);
    std::string type = upper(parts[0]);
    if (type == "MATCH" || type == "FINAL") {
        if (parts.size() < 2 || parts[1].empty())
            throw std::invalid_argument("MATCH needs a target");
        auto rule = std::make_unique<MatchRule>();
        rule->set_target(parts[1]);
        return rule;
    }
    if (parts.size() < 3 || parts[2].empty())
        throw std::invalid_argument("rule needs a type, a payload and a target: " +
                                    std::string(text));
    std::vector<std::string> params(parts.begin() + 3, parts.end());
    auto rule = build(type, parts[1], params);
    rule->set_target(parts[2]);
    return rule;
}

RulePtr RuleParser::parse_condition(std::string_view text) const {
    auto parts = split(text);
    std::string type = upper(parts[0]);
    if (parts.size() < 2)
        throw std::invalid_argument("condition needs a type and a payload: " + std::string(text));
    std::vector<std::string> params(parts.begin() + 2, parts.end());
    return build(type, parts[1], params);
}

RulePtr RuleParser::build(const std::string &type, const std::string &payload,
                          const std::vector<std::string> &params) const {
    bool no_resolve = std::find(params.begin(), params.end(), "no-resolve") != params.end();
    using DK = DomainRule::Kind;
    if (type == "DOMAIN")
        return std::make_unique<DomainRule>(DK::Exact, payload);
    if (type == "DOMAIN-SUFFIX")
        return std::make_unique<DomainRule>(DK::Suffix, payload);
    if (type == "DOMAIN-KEYWORD")
        return std::make_unique<DomainRule>(DK::Keyword, payload);
    if (type == "DOMAIN-REGEX")
        return std::make_unique<DomainRule>(DK::Regex, payload);
    if (type == "IP-CIDR" || type == "IP-CIDR6" || type == "SRC-IP-CIDR") {
        auto cidr = Cidr::parse(payload);
        if (!cidr)
            throw std::invalid_argument("bad address range '" + payload + "'");
        return std::make_unique<IpCidrRule>(*cidr, payload, type == "SRC-IP-CIDR", no_resolve);
    }
    if (type == "DST-PORT" || type == "SRC-PORT") {
        auto ranges = PortRule::parse_ranges(payload);
        if (!ranges)
            throw std::invalid_argument("bad port list '" + payload + "'");
        return std::make_unique<PortRule>(std::move(*ranges), payload, type == "SRC-PORT");
    }
    if (type == "NETWORK") {
        std::string n = upper(payload);
        if (n != "TCP" && n != "UDP")
            throw std::invalid_argument("NETWORK must be tcp or udp, not '" + payload + "'");
        return std::make_unique<NetworkRule>(n == "TCP" ? Network::Tcp : Network::Udp, payload);
    }
    if (type == "GEOIP") {
        auto rule = std::make_unique<GeoIpRule>(payload, no_resolve);
        if (geodata_)
            geodata_->add(*rule);
        return rule;
    }
    if (type == "GEOSITE" && geodata_) {
        auto rule = std::make_unique<GeoSiteRule>(payload);
        geodata_->add(*rule);
        return rule;
    }
    if (type == "PROCESS-NAME" || type == "PROCESS-PATH")
        return std::make_unique<ProcessRule>(payload, type == "PROCESS-PATH");
    if (type == "AND" || type == "OR" || type == "NOT") {
        std::vector<RulePtr> children;
        for (const auto &c : logic_children(payload))
            children.push_back(parse_condition(c));
        if (type == "NOT" && children.size() != 1)
            throw std::invalid_argument("NOT takes exactly one condition");
        if (children.empty())
            throw std::invalid_argument(type + " needs at least one condition");
        auto kind = type == "AND"  ? LogicRule::Kind::And
                    : type == "OR" ? LogicRule::Kind::Or
                                   : LogicRule::Kind::Not;
        return std::make_unique<LogicRule>(kind, std::move(children), payload);
    }
    if (type == "SUB-RULE") {
        auto children = logic_children("(" + payload + ")");
        if (children.size() != 1)
            throw std::invalid_argument("SUB-RULE takes one condition");
        return std::make_unique<SubRule>(parse_condition(children[0]), payload);
    }
    if (type == "RULE-SET") {
        // A rule list inside a rule list (classical providers) is not followed.
        auto provider = providers_ ? providers_(payload) : nullptr;
        return std::make_unique<RuleSetRule>(std::move(provider), payload, no_resolve);
    }
    // GEOSITE where no geodata is bound (a rule provider's lines), or a newer type: listed,
    // never matches.
    std::string name = type == "GEOSITE" ? "GeoSite" : type;
    if (report_)
        report_(type, type + "," + payload);
    return std::make_unique<InertRule>(name, payload);
}

} // namespace core
