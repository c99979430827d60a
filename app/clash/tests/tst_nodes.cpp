/*
 * Checks how Proxy::fromClashMap turns one YAML proxy mapping into a node object: the type text
 * picks the node class, and each class reads its fields leniently, leaving a value unset when its
 * text does not parse. A few wrongly shaped nested options throw ConfigReadError instead. The
 * helper node<T> parses inline YAML, passes its "type" value and casts the result, so a node of
 * another class comes back null.
 */
#include "clash/config_read_error.h"
#include "clash/node/http_node.h"
#include "clash/node/socks_node.h"
#include "clash/node/ss_node.h"
#include "clash/node/trojan_node.h"
#include "clash/node/vless_node.h"
#include "clash/node/vmess_node.h"
#include "clash/yaml_mapping.h"

#include <QTest>

namespace {
YAML::Node parse(const char *text) { return YAML::Load(text); }

// as<std::string>("") gives an empty type when the key is missing, which fromClashMap turns into a
// plain Proxy.
template <typename T>
std::shared_ptr<T> node(const char *text) {
    const YAML::Node yaml = parse(text);
    return std::dynamic_pointer_cast<T>(
        Proxy::fromClashMap(QString::fromStdString(yaml["type"].as<std::string>("")),
                            YamlMapping(yaml)));
}
} // namespace

class TestNodes : public QObject {
    Q_OBJECT
private slots:
    void booleans_data();
    void booleans();
    void ports_data();
    void ports();
    void kindsByType_data();
    void kindsByType();
    void shadowsocksOptions();
    void shapeErrors_data();
    void shapeErrors();
    void trojanAlpn();
    void vlessNested();
    void enumTexts();
};

// Rows pin which udp texts mean true: yes in any case, 1, true and True, with spaces trimmed
// inside quotes; every other text, on included, reads as false, and only the null ~ leaves udp
// unset.
void TestNodes::booleans_data() {
    QTest::addColumn<QString>("udp");
    QTest::addColumn<int>("expected"); // -1 absent, 0 false, 1 true
    for (const char *text : {"yes", "YES", "1", "true", "' true '", "True"})
        QTest::addRow("%s", text) << text << 1;
    for (const char *text : {"on", "0", "no", "false", "maybe"})
        QTest::addRow("%s", text) << text << 0;
    QTest::addRow("null") << "~" << -1;
}

void TestNodes::booleans() {
    QFETCH(QString, udp);
    QFETCH(int, expected);
    const QByteArray yaml = "{name: a, type: ss, udp: " + udp.toUtf8() + "}";
    auto ss = node<SSNode>(yaml.constData());
    QVERIFY(ss);
    // has_value separates an absent udp from an explicit false.
    QCOMPARE(ss->udp.has_value(), expected >= 0);
    if (expected >= 0)
        QCOMPARE(*ss->udp, expected == 1);
}

// Only a whole number, bare or quoted, becomes a port; 443.0, letters and an empty string leave
// port unset instead of failing.
void TestNodes::ports_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("expected"); // -1 absent
    QTest::addRow("number") << "443" << 443;
    QTest::addRow("quoted") << "'443'" << 443;
    QTest::addRow("fraction") << "443.0" << -1;
    QTest::addRow("letters") << "https" << -1;
    QTest::addRow("empty") << "''" << -1;
}

void TestNodes::ports() {
    QFETCH(QString, port);
    QFETCH(int, expected);
    const QByteArray yaml = "{name: a, type: socks5, server: s, port: " + port.toUtf8() + "}";
    auto socks = node<SocksNode>(yaml.constData());
    QVERIFY(socks);
    QCOMPARE(socks->port.has_value(), expected >= 0);
    if (expected >= 0)
        QCOMPARE(*socks->port, expected);
}

// kind is the implementation-defined typeid name, compared as text; type matching is exact, so
// "SS" and the unknown "hysteria2" both fall back to Proxy.
void TestNodes::kindsByType_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("kind");
    QTest::addRow("trojan") << "trojan" << typeid(TrojanNode).name();
    QTest::addRow("ss") << "ss" << typeid(SSNode).name();
    QTest::addRow("http") << "http" << typeid(HttpNode).name();
    QTest::addRow("vless") << "vless" << typeid(VlessNode).name();
    QTest::addRow("vmess") << "vmess" << typeid(VmessNode).name();
    QTest::addRow("socks5") << "socks5" << typeid(SocksNode).name();
    QTest::addRow("case matters") << "SS" << typeid(Proxy).name();
    QTest::addRow("hysteria2") << "hysteria2" << typeid(Proxy).name();
    QTest::addRow("no type") << "" << typeid(Proxy).name();
}

void TestNodes::kindsByType() {
    QFETCH(QString, type);
    QFETCH(QString, kind);
    // One mapping for every row: whichever class is chosen, name, server and port are filled the
    // same way.
    const YAML::Node yaml = parse("{name: 【flag-hk【 HK, server: h.example, port: 443}");
    auto proxy = Proxy::fromClashMap(type, YamlMapping(yaml));
    // typeid on a reference to the polymorphic object gives its dynamic class; on the shared_ptr
    // it would give the pointer type.
    const Proxy &ref = *proxy;
    QCOMPARE(QString::fromLatin1(typeid(ref).name()), kind);
    // name() returns a display form that differs from the raw text, which _name keeps as written.
    QCOMPARE(proxy->name(), QStringLiteral("🇭🇰 HK"));
    QCOMPARE(proxy->_name, QStringLiteral("【flag-hk【 HK"));
    QCOMPARE(proxy->server, QStringLiteral("h.example"));
    QCOMPARE(proxy->port, std::optional<int>(443));
}

void TestNodes::shadowsocksOptions() {
    auto obfs = node<SSNode>("{name: a, type: ss, plugin: obfs, plugin-opts: {mode: tls, host: b}}");
    QCOMPARE(obfs->plugin, std::optional(SSPluginType::obfs));
    QVERIFY(obfs->pluginOptions);
    QCOMPARE(std::get<PluginOptionsObfs>(*obfs->pluginOptions).host, std::optional<QString>("b"));

    // An unknown plugin name clears both plugin and its options.
    auto unknown = node<SSNode>("{name: a, type: ss, plugin: kcptun, plugin-opts: {mode: x}}");
    QVERIFY(!unknown->plugin);
    QVERIFY(!unknown->pluginOptions);

    // An empty plugin-opts mapping gives no options while the plugin itself is kept.
    auto emptyOpts = node<SSNode>("{name: a, type: ss, plugin: shadow-tls, plugin-opts: {}}");
    QCOMPARE(emptyOpts->plugin, std::optional(SSPluginType::shadowTls));
    QVERIFY(!emptyOpts->pluginOptions);

    auto smux = node<SSNode>("{name: a, type: ss, smux: {enabled: true, protocol: h2mux, "
                             "max-streams: '4'}, ip-version: ipv6-prefer}");
    QVERIFY(smux->smux);
    QCOMPARE(smux->smux->protocol, std::optional(SmuxProtocol::h2mux));
    // The quoted '4' becomes 4, the same lenient number reading as a port.
    QCOMPARE(smux->smux->maxStreams, std::optional<int>(4));
    QCOMPARE(smux->ipVersion, std::optional(IPVersion::ipv6Prefer));

    auto noName = node<SSNode>("{type: ss}");
    // A missing name reads as an empty string rather than throwing.
    QCOMPARE(noName->name(), QString());
}

void TestNodes::shapeErrors_data() {
    // Each row puts a scalar or list where a nested mapping is required; these throw, unlike a
    // top-level ws-opts text, which trojanAlpn shows is ignored.
    QTest::addColumn<QString>("yaml");
    QTest::addRow("ss smux text") << "{name: a, type: ss, smux: on}";
    QTest::addRow("ss plugin-opts list") << "{name: a, type: ss, plugin: obfs, plugin-opts: [a]}";
    QTest::addRow("ws headers text")
        << "{name: a, type: vmess, ws-opts: {path: /, headers: text}}";
    QTest::addRow("v2ray headers list")
        << "{name: a, type: ss, plugin: v2ray-plugin, plugin-opts: {headers: [a]}}";
}

void TestNodes::shapeErrors() {
    QFETCH(QString, yaml);
    const YAML::Node parsed = YAML::Load(yaml.toStdString());
    // The row fails if nothing or anything other than ConfigReadError is thrown.
    QVERIFY_THROWS_EXCEPTION(ConfigReadError,
                             Proxy::fromClashMap(QString::fromStdString(parsed["type"].Scalar()),
                                                 YamlMapping(parsed)));
}

void TestNodes::trojanAlpn() {
    auto listed = node<TrojanNode>("{name: a, type: trojan, alpn: [h2, 'http/1.1']}");
    // alpn must be a list; a single text leaves it unset.
    QCOMPARE(listed->alpn, std::optional<QStringList>({"h2", "http/1.1"}));
    auto single = node<TrojanNode>("{name: a, type: trojan, alpn: h2}");
    QVERIFY(!single->alpn);
    // A missing password reads as an empty string.
    QCOMPARE(single->password, QString());
    // A vmess node simply ignores options of another shape.
    auto vmess = node<VmessNode>("{name: a, type: vmess, ws-opts: text, alterId: 0}");
    QVERIFY(!vmess->wsOpts);
    // alterId 0 is kept as a set value, not taken for absent.
    QCOMPARE(vmess->alterId, std::optional<int>(0));
}

void TestNodes::vlessNested() {
    // reality-opts and grpc-opts keys land on top-level fields, while ws-opts stays a nested
    // struct; the quoted '0a' stays text.
    auto vless = node<VlessNode>(
        "{name: a, type: vless, reality-opts: {public-key: pk, short-id: '0a'},"
        " grpc-opts: {grpc-service-name: svc}, ws-opts: {max-early-data: 2048}}");
    QCOMPARE(vless->publicKey, std::optional<QString>("pk"));
    QCOMPARE(vless->shortId, std::optional<QString>("0a"));
    QCOMPARE(vless->grpcServiceName, std::optional<QString>("svc"));
    QVERIFY(vless->wsOpts);
    QCOMPARE(vless->wsOpts->maxEarlyData, std::optional<int>(2048));
}

void TestNodes::enumTexts() {
    // textForm renders an enum value as its type name, a dot, and the value name.
    QCOMPARE(textForm(SSPluginType::v2rayPlugin), QStringLiteral("SSPluginType.v2rayPlugin"));
    QCOMPARE(textForm(IPVersion::dual), QStringLiteral("IPVersion.dual"));
    QCOMPARE(textForm(SmuxProtocol::yamux), QStringLiteral("SmuxProtocol.yamux"));
    QCOMPARE(IPVersionExOnString::toIPVersion(QStringLiteral("IPv4")), std::nullopt);
}

QTEST_GUILESS_MAIN(TestNodes)
#include "tst_nodes.moc"
