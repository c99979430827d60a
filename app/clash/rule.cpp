/*
 * Turns rule lines of a Clash-style configuration into Rule values and names the rule kinds, all
 * from one table that pairs each classic kind with its rule word and its enum name. toRuleType,
 * ruleText and textForm each scan that table in order. fromClashRuleString splits at commas and
 * peels the type word, a trailing no-resolve and the policy off the ends, so commas inside the
 * payload survive.
 */
#include "clash/rule.h"

#include "clash/config_read_error.h"
#include "clash/emoji/emoji_util.h"

#include <QStringList>

#include <array>

namespace {
struct RuleTypeInfo {
    RuleType value;
    const char16_t *text;
    const char16_t *name;
};
constexpr std::array<RuleTypeInfo, 21> kRuleTypes{{
    {RuleType::domain, u"DOMAIN", u"domain"},
    {RuleType::domainSuffix, u"DOMAIN-SUFFIX", u"domainSuffix"},
    {RuleType::domainKeyword, u"DOMAIN-KEYWORD", u"domainKeyword"},
    {RuleType::ipCidr, u"IP-CIDR", u"ipCidr"},
    {RuleType::ipCidr6, u"IP-CIDR6", u"ipCidr6"},
    {RuleType::srcIpCidr, u"SRC-IP-CIDR", u"srcIpCidr"},
    {RuleType::dstPort, u"DST-PORT", u"dstPort"},
    {RuleType::srcPort, u"SRC-PORT", u"srcPort"},
    {RuleType::processName, u"PROCESS-NAME", u"processName"},
    {RuleType::processPath, u"PROCESS-PATH", u"processPath"},
    {RuleType::and_, u"AND", u"and"},
    {RuleType::or_, u"OR", u"or"},
    {RuleType::not_, u"NOT", u"not"},
    {RuleType::geoSite, u"GEOSITE", u"geoSite"},
    {RuleType::geoIp, u"GEOIP", u"geoIp"},
    {RuleType::inType, u"IN-TYPE", u"inType"},
    {RuleType::inUser, u"IN-USER", u"inUser"},
    {RuleType::inName, u"IN-NAME", u"inName"},
    {RuleType::network, u"NETWORK", u"network"},
    {RuleType::subRule, u"SUB-RULE", u"subRule"},
    {RuleType::match, u"MATCH", u"match"},
}};

// Wraps the line in double quotes for the ConfigReadError messages below.
std::string quoted(const QString &line) { return "\"" + line.toStdString() + "\""; }
} // namespace

std::optional<RuleType> RuleTypeExOnString::toRuleType(const QString &text) {
    // Exact, case-sensitive match, so "domain" is not DOMAIN and yields nullopt.
    for (const auto &info : kRuleTypes) {
        if (text == QStringView(info.text))
            return info.value;
    }
    return std::nullopt;
}

QString ruleText(RuleType type) {
    for (const auto &info : kRuleTypes) {
        if (info.value == type)
            return QString::fromUtf16(info.text);
    }
    return {};
}

QString textForm(RuleType type) {
    // `other` has no table row, so it is answered before the scan.
    if (type == RuleType::other)
        return QStringLiteral("RuleType.other");
    for (const auto &info : kRuleTypes) {
        if (info.value == type)
            return QStringLiteral("RuleType.") + QString::fromUtf16(info.name);
    }
    return {};
}

Rule Rule::fromClashRuleString(const QString &line, bool containRule) {
    QStringList parts = line.split(u',');
    Rule rule;
    // An empty line still splits into one empty part, so takeFirst has a part to take and the
    // empty type word throws below.
    rule.typeText = parts.takeFirst();
    if (rule.typeText.isEmpty())
        throw ConfigReadError("rule " + quoted(line) + " has no type");
    rule.type = RuleTypeExOnString::toRuleType(rule.typeText).value_or(RuleType::other);

    if (rule.type == RuleType::match) {
        if (parts.isEmpty())
            throw ConfigReadError("rule " + quoted(line) + " has no policy");
        // For MATCH the first part after the type is the policy; any further parts are ignored and
        // payload stays empty.
        rule.rule = EmojiUtil::decodeEmoji(parts.first());
        return rule;
    }
    if (parts.isEmpty())
        throw ConfigReadError("rule " + quoted(line) + " has nothing after its type");
    if (parts.last() == u"no-resolve") {
        rule.noResolve = true;
        parts.removeLast();
    }
    if (containRule && !parts.isEmpty())
        rule.rule = EmojiUtil::decodeEmoji(parts.takeLast());
    // Rejoining keeps inner commas: "AND,((DOMAIN,a),(NETWORK,UDP)),DIRECT" gives payload
    // "((DOMAIN,a),(NETWORK,UDP))". With containRule and one remaining part, that part becomes the
    // policy and the payload is empty.
    rule.payload = parts.join(u',');
    return rule;
}

QString Rule::toString() const {
    QStringList pieces{QStringLiteral("type:") + typeText, payload};
    if (noResolve)
        pieces.append(QStringLiteral("no-resolve"));
    if (!rule.isEmpty())
        pieces.append(QStringLiteral("rule:") + rule);
    return pieces.join(u',');
}

QString SubRule::toString() const {
    QStringList texts;
    texts.reserve(rules.size());
    for (const Rule &rule : rules)
        texts.append(rule.toString());
    return QStringLiteral("name:") + name + QStringLiteral(",rules:") + texts.join(u',');
}
