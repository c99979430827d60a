/*
 * Tests Rule::fromClashRuleString, which splits one comma-separated rule line into its type word,
 * RuleType, payload, policy and no-resolve flag, and checks the text toString prints back. The
 * containRule flag says whether the line carries a policy. Sub-rule lines pass false and keep the
 * policy in the payload. Lines without a usable type and field must raise ConfigReadError. A
 * SubRule prints its name followed by its rules' texts.
 */
#include "clash/config_read_error.h"
#include "clash/rule.h"

#include <QTest>

class TestRule : public QObject {
    Q_OBJECT
private slots:
    void parsesLines_data();
    void parsesLines();
    void rejectsLines_data();
    void rejectsLines();
    void subRuleText();
};

void TestRule::parsesLines_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("containRule");
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<bool>("noResolve");
    QTest::addColumn<QString>("text");

    QTest::addRow("ip-cidr no-resolve")
        << "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve" << true << "IP-CIDR" << int(RuleType::ipCidr)
        << "10.0.0.0/8" << "DIRECT" << true << "type:IP-CIDR,10.0.0.0/8,no-resolve,rule:DIRECT";
    // Logic rules keep the parenthesized inner commas in the payload. Only the type word and the
    // policy are split off.
    QTest::addRow("logic rule keeps inner commas")
        << "AND,((DOMAIN,a.com),(NETWORK,UDP)),REJECT" << true << "AND" << int(RuleType::and_)
        << "((DOMAIN,a.com),(NETWORK,UDP))" << "REJECT" << false
        << "type:AND,((DOMAIN,a.com),(NETWORK,UDP)),rule:REJECT";
    QTest::addRow("match") << "MATCH,Proxy" << true << "MATCH" << int(RuleType::match) << ""
                           << "Proxy" << false << "type:MATCH,,rule:Proxy";
    // For MATCH the one field after the type is the policy, so no-resolve there is a policy name,
    // not the option.
    QTest::addRow("match ignores no-resolve check")
        << "MATCH,no-resolve" << true << "MATCH" << int(RuleType::match) << "" << "no-resolve"
        << false << "type:MATCH,,rule:no-resolve";
    QTest::addRow("sub-rule line keeps policy in payload")
        << "DOMAIN,a.com,DIRECT" << false << "DOMAIN" << int(RuleType::domain) << "a.com,DIRECT"
        << "" << false << "type:DOMAIN,a.com,DIRECT";
    // Fields are not trimmed: the leading spaces stay in payload, policy and the printed text.
    QTest::addRow("spaces are kept")
        << "DOMAIN-SUFFIX, google.com, Proxy" << true << "DOMAIN-SUFFIX"
        << int(RuleType::domainSuffix) << " google.com" << " Proxy" << false
        << "type:DOMAIN-SUFFIX, google.com,rule: Proxy";
    // The policy is stored decoded from the marked name form used inside records.
    QTest::addRow("policy decoded") << "GEOIP,HK,【flag-hk【 HK" << true << "GEOIP"
                                    << int(RuleType::geoIp) << "HK" << "🇭🇰 HK" << false
                                    << "type:GEOIP,HK,rule:🇭🇰 HK";
    // Types outside the classic table are kept under their own word, not refused.
    QTest::addRow("rule-set") << "RULE-SET,reject_domain,REJECT" << true << "RULE-SET"
                              << int(RuleType::other) << "reject_domain" << "REJECT" << false
                              << "type:RULE-SET,reject_domain,rule:REJECT";
    QTest::addRow("domain-regex no-resolve")
        << "DOMAIN-REGEX,^ab.*\\.com$,Proxy,no-resolve" << true << "DOMAIN-REGEX"
        << int(RuleType::other) << "^ab.*\\.com$" << "Proxy" << true
        << "type:DOMAIN-REGEX,^ab.*\\.com$,no-resolve,rule:Proxy";
    // Type words are matched case-sensitively, so lower-case domain falls to RuleType::other but
    // keeps its own word.
    QTest::addRow("lower-case word is another kind")
        << "domain,a.com,DIRECT" << true << "domain" << int(RuleType::other) << "a.com"
        << "DIRECT" << false << "type:domain,a.com,rule:DIRECT";
}

void TestRule::parsesLines() {
    QFETCH(QString, line);
    QFETCH(bool, containRule);
    const Rule rule = Rule::fromClashRuleString(line, containRule);
    QTEST(rule.typeText, "typeText");
    QTEST(int(rule.type), "type");
    QTEST(rule.payload, "payload");
    QTEST(rule.rule, "policy");
    QTEST(rule.noResolve, "noResolve");
    // toString prints the type and payload, then no-resolve if set, then rule: and the policy.
    // With an empty policy the rule: part is left off.
    QTEST(rule.toString(), "text");
}

void TestRule::rejectsLines_data() {
    QTest::addColumn<QString>("line");
    // A line needs at least one field after its type word, and the type word must not be empty.
    QTest::addRow("bare type word") << "DOMAIN";
    QTest::addRow("bare match") << "MATCH";
    QTest::addRow("bare unknown word") << "RULE-SET";
    QTest::addRow("empty line") << "";
    QTest::addRow("empty type word") << ",a.com,DIRECT";
}

void TestRule::rejectsLines() {
    QFETCH(QString, line);
    QVERIFY_THROWS_EXCEPTION(ConfigReadError, Rule::fromClashRuleString(line));
}

void TestRule::subRuleText() {
    SubRule subRule{QStringLiteral("s1"),
                    {Rule::fromClashRuleString(QStringLiteral("DOMAIN,a.com,DIRECT"), false),
                     Rule::fromClashRuleString(QStringLiteral("MATCH,Proxy"), false)}};
    QCOMPARE(subRule.toString(),
             QStringLiteral("name:s1,rules:type:DOMAIN,a.com,DIRECT,type:MATCH,,rule:Proxy"));
    // textForm gives the enum's qualified name, while ruleText gives the type word as written in
    // documents.
    QCOMPARE(textForm(RuleType::domainSuffix), QStringLiteral("RuleType.domainSuffix"));
    QCOMPARE(ruleText(RuleType::subRule), QStringLiteral("SUB-RULE"));
}

QTEST_GUILESS_MAIN(TestRule)
#include "tst_rule.moc"
