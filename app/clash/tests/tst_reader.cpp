/*
 * Exercises ClashConfig::parseDocument end to end with Qt Test. Each slot feeds a YAML text to a
 * fresh record from ClashConfig::create and checks what lands in its lists, maps and scalar
 * members. Data-driven slots pair a _data function that adds rows with a body that fetches them,
 * so one body runs once per row. Together they pin the reader's contract. Empty or unrelated
 * documents leave collections empty with defaults in place. A later entry with a repeated name
 * wins in a lookup map, while the list keeps every entry. Malformed shapes raise a ConfigReadError
 * whose message names the failing key. Cyclic or oversized input is refused or survived without a
 * crash.
 */
#include "clash/clash_config.h"
#include "clash/config_read_error.h"
#include "clash/node/vmess_node.h"

#include <yaml-cpp/yaml.h>

#include <QTest>

namespace {
// Parses the bytes through a string_view over the array's own buffer, so embedded bytes and the
// exact length reach the reader without first becoming a std::string. Any ConfigReadError
// propagates to the calling test.
ClashConfigPtr readText(const QByteArray &text) {
    auto config = ClashConfig::create(QStringLiteral("file:///test.yaml"));
    config->parseDocument(std::string_view(text.constData(), size_t(text.size())));
    return config;
}

// Collects each proxy's name in list order, so order and duplicates show up in one QCOMPARE.
// name() yields the decoded form, not the marked text stored in _name.
QStringList names(const QList<ProxyPtr> &proxies) {
    QStringList list;
    for (const auto &proxy : proxies)
        list.append(proxy->name());
    return list;
}
} // namespace

// Qt Test runs the private slots in declaration order, and each slot builds its own record, so no
// state carries over between slots.
class TestReader : public QObject {
    Q_OBJECT
private slots:
    void emptyDocuments_data();
    void emptyDocuments();
    void ports_data();
    void ports();
    void namesAndLookups();
    void groupsAndProviders();
    void rulesAndMatch();
    void subRules();
    void mergeKeys();
    void rereadReplacesContentInPlace();
    void keepsTopLevelTextsNotTheTree();
    void rejectsShapes_data();
    void rejectsShapes();
    void rejectsOversizedDocument();
    void survivesCyclicAliases_data();
    void survivesCyclicAliases();
};

void TestReader::emptyDocuments_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addRow("empty") << QByteArray("");
    QTest::addRow("comment only") << QByteArray("# nothing\n");
    // Top-level keys the reader does not collect must not produce any proxies, groups or rules.
    QTest::addRow("other keys only") << QByteArray("mode: rule\nlog-level: info\ndns: {enable: true}\n");
}

void TestReader::emptyDocuments() {
    QFETCH(QByteArray, text);
    auto config = ClashConfig::create(QStringLiteral("file:///test.yaml"));
    // Preset before parsing to show that a document without a MATCH rule leaves matchGroupName as
    // it was instead of clearing it.
    config->matchGroupName = QStringLiteral("kept");
    config->parseDocument(text.toStdString());
    QVERIFY(config->proxyGroups.isEmpty() && config->proxies.isEmpty() && config->rules.isEmpty());
    QVERIFY(config->proxyProviders.isEmpty() && config->subRules.isEmpty());
    QVERIFY(config->subscriptionExtensions.isEmpty());
    // With neither key present, the controller address takes this default and the optional port
    // stays unset.
    QCOMPARE(config->externalController, QStringLiteral("127.0.0.1:9090"));
    QVERIFY(!config->port);
    QCOMPARE(config->matchGroupName, QStringLiteral("kept"));
}

void TestReader::ports_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("port"); // -1 absent
    QTest::addColumn<QString>("controller");
    // mixed-port is preferred when it holds a number. When it does not, the reader falls back to
    // port, and with neither numeric the port stays unset.
    QTest::addRow("mixed wins") << QByteArray("mixed-port: 7890\nport: 7891\n") << 7890
                                << "127.0.0.1:9090";
    QTest::addRow("mixed letters") << QByteArray("mixed-port: abc\nport: 7891\n") << 7891
                                   << "127.0.0.1:9090";
    QTest::addRow("neither number") << QByteArray("mixed-port: abc\nport: x\n") << -1
                                    << "127.0.0.1:9090";
    // A quoted port string still counts as a number. The controller text is kept exactly as
    // written, even without a host part.
    QTest::addRow("controller colon port")
        << QByteArray("external-controller: ':9090'\nport: '7892'\n") << 7892 << ":9090";
}

void TestReader::ports() {
    QFETCH(QByteArray, text);
    QFETCH(int, port);
    auto config = readText(text);
    // value_or(-1) maps an unset port to the -1 that the rows use for absent.
    QCOMPARE(config->port.value_or(-1), port);
    QTEST(config->externalController, "controller");
}

void TestReader::namesAndLookups() {
    // One name appears twice with different servers, one entry has no type, and the names carry
    // non-ASCII text.
    auto config = readText(R"(
proxies:
  - {name: "🇭🇰 HK 01", type: ss, server: a, port: 1, cipher: aes-128-gcm, password: p}
  - {name: "🇭🇰 HK 01", type: vmess, server: b, port: 2}
  - {name: "【香港】 02", type: hysteria2, server: c, port: 3}
  - {name: plain, server: d, port: 4}
)");
    QCOMPARE(names(config->proxies),
             QStringList({"🇭🇰 HK 01", "🇭🇰 HK 01", "【香港】 02", "plain"}));
    // Names stay marked inside the records and are decoded for lookups.
    QCOMPARE(config->proxies[0]->_name, QStringLiteral("【flag-hk【 HK 01"));
    // Four proxies give three keys. The map is keyed by decoded name, and the second "🇭🇰 HK 01"
    // (server b) replaces the first, while proxies keeps both.
    QCOMPARE(config->proxyMap.size(), 3);
    QCOMPARE(config->proxyMap.value(QStringLiteral("🇭🇰 HK 01"))->server, QStringLiteral("b"));
    // A hysteria2 entry keeps its type word and server like any other node.
    QCOMPARE(config->proxies[2]->type, QStringLiteral("hysteria2"));
    QCOMPARE(config->proxies[2]->server, QStringLiteral("c"));
}

void TestReader::groupsAndProviders() {
    // The rows cover: p1 with a url padded by spaces and a name key to be ignored; a group type
    // with a trailing space; a type in the wrong case; use lists written as text; and a repeated
    // group name.
    auto config = readText(R"(
proxy-providers:
  p1: {type: http, url: " https://example.com/p1 ", path: ./p1.yaml, name: ignored}
  p2: {type: file, path: p2.yaml}
proxy-groups:
  - {name: "🚀 Proxy", type: select, proxies: ["🇭🇰 HK", DIRECT], use: [p1, missing]}
  - {name: Auto, type: "url-test ", use: [p2]}
  - {name: Bad, type: Select, use: '["p1"]'}
  - {name: Worse, type: relay, use: 'not json'}
  - {name: "🚀 Proxy", type: fallback}
)");
    // Providers are keyed by their mapping key, in document order.
    QCOMPARE(config->proxyProviders.keys(), QStringList({"p1", "p2"}));
    const auto p1 = config->proxyProviders.value(QStringLiteral("p1"));
    // The provider's name comes from its key, not from its own name field, and its url is trimmed
    // of the surrounding spaces.
    QCOMPARE(p1->name, QStringLiteral("p1"));
    QCOMPARE(p1->url, QStringLiteral("https://example.com/p1"));
    QCOMPARE(p1->type, std::optional(ProxyProviderType::http));
    // type: file leaves the optional provider type empty.
    QVERIFY(!config->proxyProviders.value(QStringLiteral("p2"))->type);

    QCOMPARE(config->proxyGroups.size(), 5);
    const auto proxy = config->proxyGroups[0];
    QCOMPARE(proxy->name(), QStringLiteral("🚀 Proxy"));
    QCOMPARE(proxy->proxies, QStringList({"🇭🇰 HK", "DIRECT"}));
    QCOMPARE(proxy->use, QStringList({"p1", "missing"}));
    // use names two providers, but providers resolves only p1. The unknown "missing" stays in use
    // and is left out of the resolved list.
    QCOMPARE(proxy->providers.size(), 1);
    QCOMPARE(proxy->providers[0], p1);
    // Whitespace around the type word is trimmed before matching, but "Select" maps to unknown, so
    // matching is case-sensitive.
    QCOMPARE(config->proxyGroups[1]->type, ProxyGroupType::urlTest);
    QCOMPARE(config->proxyGroups[2]->type, ProxyGroupType::unknown);
    // A use value written as a string is read as a JSON array when it parses as one. Text that is
    // not JSON gives an empty list.
    QCOMPARE(config->proxyGroups[2]->use, QStringList({"p1"}));
    QCOMPARE(config->proxyGroups[3]->use, QStringList());
    // The later group of a name wins in the map; both stay in the list.
    QCOMPARE(config->proxyGroupMap.size(), 4);
    QCOMPARE(config->proxyGroupMap.value(QStringLiteral("🚀 Proxy"))->type, ProxyGroupType::fallback);
    // The map keeps insertion order. The repeated name holds the position of its first entry,
    // while its value is the later group.
    QCOMPARE(config->proxyGroupMap.keys().first(), QStringLiteral("🚀 Proxy"));

    // ProxyGroup::global() takes no document and builds a select group named GLOBAL.
    auto global = ProxyGroup::global();
    QCOMPARE(global->name(), QStringLiteral("GLOBAL"));
    QCOMPARE(documentText(global->type), QStringLiteral("select"));
}

void TestReader::rulesAndMatch() {
    // The lines cover a classic type, RULE-SET (outside the classic table), a trailing no-resolve
    // option and the final MATCH.
    auto config = readText(R"(
rules:
  - DOMAIN-SUFFIX,google.com,🚀 Proxy
  - RULE-SET,reject,REJECT
  - IP-ASN,13335,DIRECT,no-resolve
  - MATCH,🇭🇰 HK
)");
    QCOMPARE(config->rules.size(), 4);
    // rule holds the policy, the third comma field of the line.
    QCOMPARE(config->rules[0].rule, QStringLiteral("🚀 Proxy"));
    QCOMPARE(config->rules[1].typeText, QStringLiteral("RULE-SET"));
    QCOMPARE(config->rules[2].noResolve, true);
    // The MATCH line's policy also becomes matchGroupName, while the line itself stays in rules as
    // the fourth entry.
    QCOMPARE(config->matchGroupName, QStringLiteral("🇭🇰 HK"));
}

void TestReader::subRules() {
    // Sub-rule entries that are empty lists or not lists are dropped rather than refused.
    auto config = readText(R"(
sub-rules:
  s1:
    - DOMAIN,a.com,DIRECT
    - MATCH,Proxy
  empty: []
  notalist: text
)");
    QCOMPARE(config->subRules.keys(), QStringList({"s1"}));
    const SubRule s1 = config->subRules.value(QStringLiteral("s1"));
    QCOMPARE(s1.rules.size(), 2);
    // Inside sub-rules, lines are read without a policy field. Everything after the type stays in
    // payload and rule is empty, while MATCH still takes its one field as the policy.
    QCOMPARE(s1.rules[0].payload, QStringLiteral("a.com,DIRECT"));
    QCOMPARE(s1.rules[0].rule, QString());
    QCOMPARE(s1.rules[1].rule, QStringLiteral("Proxy"));
}

void TestReader::mergeKeys() {
    // Anchors on x- keys hold shared defaults. The groups merge them with <<: singly, overridden
    // by an explicit key, as a list of maps, and nested inside another merge.
    auto config = readText(R"(
x-base: &base {type: select, proxies: [A, B], url: http://base}
x-more: &more {type: url-test, interval: 300, lazy: true}
proxy-groups:
  - {name: G1, <<: *base}
  - {name: G2, <<: *base, type: fallback}
  - {name: G3, <<: [*more, *base]}
  - name: G4
    <<: {<<: *base, url: http://inner}
proxy-providers:
  p: {<<: {type: http, url: http://u}, path: p.yaml}
)");
    QCOMPARE(config->proxyGroups[0]->type, ProxyGroupType::select);
    QCOMPARE(config->proxyGroups[0]->proxies, QStringList({"A", "B"}));
    QCOMPARE(config->proxyGroups[1]->type, ProxyGroupType::fallback); // explicit key wins
    QCOMPARE(config->proxyGroups[2]->type, ProxyGroupType::urlTest);  // earlier map wins
    QCOMPARE(config->proxyGroups[2]->proxies, QStringList({"A", "B"}));
    QCOMPARE(config->proxyGroups[2]->interval, std::optional<int>(300));
    // In the nested merge the inner map's own url overrides the one merged from base, while
    // proxies still arrive from base.
    QCOMPARE(config->proxyGroups[3]->url, QStringLiteral("http://inner"));
    QCOMPARE(config->proxyGroups[3]->proxies, QStringList({"A", "B"}));
    // Merge keys apply inside provider mappings too.
    QCOMPARE(config->proxyProviders.value(QStringLiteral("p"))->type,
             std::optional(ProxyProviderType::http));
}

void TestReader::rereadReplacesContentInPlace() {
    auto config = readText("proxies: [{name: a, type: ss}]\nrules:\n  - MATCH,a\n");
    // The list's address is kept to prove that a second parse refills the same member instead of
    // replacing the record or the list.
    const QList<ProxyPtr> *proxies = &config->proxies;
    config->parseDocument("proxies: [{name: b, type: ss}, {name: c}]\n");
    QCOMPARE(proxies, &config->proxies);
    QCOMPARE(names(config->proxies), QStringList({"b", "c"}));
    // rules is cleared because the new document has none. matchGroupName keeps the earlier a, as
    // in emptyDocuments.
    QVERIFY(config->rules.isEmpty());
    QCOMPARE(config->matchGroupName, QStringLiteral("a"));
}

// The parsed tree is dropped after reading: what the record keeps of the document must stand
// on its own (the engine reads the controller's secret from it; loading tells a read record
// by its non-empty top level).
void TestReader::keepsTopLevelTextsNotTheTree() {
    auto config = readText(R"(
secret: "s3cret"
mixed-port: 7890
proxies:
  - {name: a, type: vmess, server: s, port: 1, ws-opts: {path: /, headers: {Host: h.example}}}
proxy-groups:
  - {name: g, type: select, proxies: [a]}
dns: {enable: true}
)");
    // All five top-level keys remain. Scalar values keep their text, while the sequences and maps
    // under them are left empty.
    QVERIFY(config->yamlMap && config->yamlMap->IsMap());
    const YAML::Node &top = *config->yamlMap;
    QCOMPARE(top.size(), std::size_t(5));
    QCOMPARE(QString::fromStdString(top["secret"].Scalar()), QStringLiteral("s3cret"));
    QCOMPARE(QString::fromStdString(top["mixed-port"].Scalar()), QStringLiteral("7890"));
    QVERIFY(top["proxies"].IsSequence() && top["proxies"].size() == 0);
    QVERIFY(top["dns"].IsMap() && top["dns"].size() == 0);
    // A value a record keeps is its own copy, readable once the tree is gone.
    const auto vmess = std::dynamic_pointer_cast<VmessNode>(config->proxies.value(0));
    QVERIFY(vmess && vmess->wsOpts && vmess->wsOpts->headers);
    QCOMPARE(QString::fromStdString((*vmess->wsOpts->headers)["Host"].Scalar()),
             QStringLiteral("h.example"));
    QCOMPARE(config->proxyGroups.value(0)->proxies, QStringList({"a"}));

    // An empty document resets yamlMap to null.
    config->parseDocument("");
    QVERIFY(!config->yamlMap);
}

void TestReader::rejectsShapes_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("mentions");
    // Each row pairs a bad shape with a word the error message must contain, so the message points
    // at the key or part that failed.
    QTest::addRow("groups not a list") << QByteArray("proxy-groups: {a: 1}\n") << "proxy-groups";
    QTest::addRow("group not a mapping") << QByteArray("proxy-groups: [text]\n") << "proxy-groups";
    QTest::addRow("group proxies not a list")
        << QByteArray("proxy-groups: [{name: g, proxies: a}]\n") << "proxies";
    QTest::addRow("provider not a mapping") << QByteArray("proxy-providers: {p: 1}\n") << "p";
    QTest::addRow("proxies not a list") << QByteArray("proxies: 3\n") << "proxies";
    QTest::addRow("proxy not a mapping") << QByteArray("proxies: [[1]]\n") << "proxies";
    QTest::addRow("proxy type a list") << QByteArray("proxies: [{name: a, type: [ss]}]\n") << "type";
    QTest::addRow("rules not a list") << QByteArray("rules: MATCH,a\n") << "rules";
    QTest::addRow("rule a mapping") << QByteArray("rules: [{a: b}]\n") << "rules";
    QTest::addRow("bare MATCH") << QByteArray("rules: [MATCH]\n") << "MATCH";
    QTest::addRow("type word alone") << QByteArray("rules: [RULE-SET]\n") << "RULE-SET";
    QTest::addRow("sub-rules a list") << QByteArray("sub-rules: [a]\n") << "sub-rules";
    QTest::addRow("controller a list") << QByteArray("external-controller: [a]\n")
                                       << "external-controller";
    QTest::addRow("extension not a mapping") << QByteArray("subscription-extension: [a]\n")
                                             << "subscription-extension";
    QTest::addRow("node shape") << QByteArray("proxies: [{name: a, type: ss, smux: 1}]\n")
                                << "smux";
    // A top level that is not a mapping is refused outright.
    QTest::addRow("top level a list") << QByteArray("- a\n- b\n") << "top level";
    QTest::addRow("top level a scalar") << QByteArray("just text\n") << "top level";
    // A YAML syntax error is reported with its line position.
    QTest::addRow("invalid yaml") << QByteArray("a: [1, 2\nb: }\n") << "line";
    // For raw bytes and for 100000 opening brackets, only a non-empty message is required.
    // QString::contains with an empty string matches any message.
    QTest::addRow("binary") << QByteArray("\x00\xff\xfe\x01{[\x80:\x81", 10) << "";
    QTest::addRow("deep nesting") << QByteArray(100000, '[') << "";
}

void TestReader::rejectsShapes() {
    QFETCH(QByteArray, text);
    QFETCH(QString, mentions);
    auto config = ClashConfig::create(QStringLiteral("file:///test.yaml"));
    // Any exception other than ConfigReadError escapes and fails the row, so the reader must
    // report every failure as that one type.
    try {
        config->parseDocument(std::string_view(text.constData(), size_t(text.size())));
        // Reached only when parsing returned normally.
        QFAIL("the document was accepted");
    } catch (const ConfigReadError &error) {
        const QString message = QString::fromUtf8(error.what());
        QVERIFY(!message.isEmpty());
        QVERIFY2(message.contains(mentions), qPrintable(message));
    }
}

void TestReader::rejectsOversizedDocument() {
    // Each appended line is 59 bytes. Passing 50 MiB takes about 890,000 well-formed entries, so
    // the refusal comes from size, not from shape.
    QByteArray text("proxies:\n");
    const QByteArray line("  - {name: node, type: ss, server: example.com, port: 443}\n");
    while (text.size() < 50 * 1024 * 1024)
        text += line;
    auto config = ClashConfig::create(QStringLiteral("file:///test.yaml"));
    QVERIFY_THROWS_EXCEPTION(ConfigReadError, config->parseDocument(text.toStdString()));
}

// yaml-cpp lets an alias refer to the node that holds it, which makes a real cycle.
void TestReader::survivesCyclicAliases_data() {
    QTest::addColumn<QByteArray>("text");
    // Each row puts a self-referencing alias in a different place the reader walks: a merge key, a
    // proxy name, a provider merge, vmess headers and a top-level key.
    QTest::addRow("group merging itself")
        << QByteArray("proxy-groups:\n  - &g {name: x, type: select, <<: [*g, *g]}\n");
    QTest::addRow("name that contains itself")
        << QByteArray("proxies:\n  - {name: &n [*n, *n], type: ss}\n");
    QTest::addRow("provider merging itself")
        << QByteArray("proxy-providers:\n  p: &p {type: http, <<: *p}\n");
    QTest::addRow("headers that contain themselves")
        << QByteArray("proxies:\n  - {name: a, type: vmess, ws-opts: {headers: &h {a: *h}}}\n");
    QTest::addRow("top-level key that contains itself")
        << QByteArray("? &k [*k]\n: v\nproxies: []\n");
}

void TestReader::survivesCyclicAliases() {
    QFETCH(QByteArray, text);
    auto config = ClashConfig::create(QStringLiteral("file:///test.yaml"));
    try {
        // A row passes when parsing returns or throws ConfigReadError. A crash, a hang or any
        // other exception fails it.
        config->parseDocument(text.toStdString());
    } catch (const ConfigReadError &) {
        // Refusing is fine too; crashing or hanging is not.
    }
}

// A Qt Test main without a GUI application. The moc include supplies the meta-object code for the
// Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TestReader)
#include "tst_reader.moc"
