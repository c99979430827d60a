/*
 * Checks how proxy node files become ProxyNode, ProxyNodeGroup and GrpcOpts values. The test text
 * goes through the same path as real files: emoji are replaced by a marker form, yaml-cpp parses
 * the result, YamlMapConverter turns each node into a PlainMap, and fromJson builds the value.
 * Node fields that are missing or null fall back to defaults, while a group without a type or a
 * proxies list is rejected. Bad input is reported as std::invalid_argument, whose message quotes
 * the key and the element's name. A group serialises with a fixed key order as compact JSON.
 */
#include "shell/template_node/grpc_opts.h"
#include "shell/template_node/proxy_node.h"
#include "shell/template_node/proxy_node_group.h"
#include "utils/yaml_emoji_util.h"
#include "utils/yaml_map_converter.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <stdexcept>

#include <yaml-cpp/yaml.h>

using namespace Qt::StringLiterals;

namespace {

// The marker form that encodeEmojiForYaml gives the flag in the HK rows, as the group test shows:
// a member written with the flag comes back as this marker plus " HK".
const QString hkMarker = u"【【%F0%9F%87%AD%F0%9F%87%B0】】"_s;

// The way node files are read: emoji protected, parsed, converted.
YAML::Node parseNodeFile(const QString &text) {
    // Emoji are replaced before yaml-cpp sees the text, so the parser only ever handles the marker
    // form.
    return YAML::Load(YamlEmojiUtil::encodeEmojiForYaml(text).toStdString());
}

PlainMap mappingOf(const QString &yaml) {
    // toMap turns the parsed node into the PlainMap that every fromJson here takes.
    return YamlMapConverter::toMap(parseNodeFile(yaml));
}

// One member of a node, by its key in the file, for data-driven comparisons.
QVariant member(const ProxyNode &node, const QString &key) {
    // The hash is rebuilt on each call from the node's current fields. Keys follow the file's
    // spelling, such as "skip-cert-verify", and not the member names.
    const QHash<QString, QVariant> members{
        {u"fileName"_s, node.fileName},
        {u"name"_s, node.name},
        {u"type"_s, node.type},
        {u"server"_s, node.server},
        {u"port"_s, node.port},
        {u"tls"_s, node.tls},
        {u"skip-cert-verify"_s, node.skipCertVerify},
        {u"alterId"_s, node.alterId},
        {u"grpc-opts"_s, node.grpcOpts.grpcServiceName},
        {u"alpn"_s, node.alpn},
    };
    // An unknown key gives an invalid QVariant, which matches no expected value, so a misspelled
    // key in a row fails instead of passing silently.
    return members.value(key);
}

// Returns the message of the std::invalid_argument thrown by construct. If construct does not
// throw, the result is empty, so the later contains checks fail; other exception types are not
// caught here.
QString failureOf(const std::function<void()> &construct) {
    try {
        construct();
    } catch (const std::invalid_argument &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace

class TemplateNodeTest : public QObject {
    Q_OBJECT

private slots:
    void proxyNodeDefaults_data() {
        QTest::addColumn<QString>("yaml");
        // Both rows must give the same defaults: an absent key and a key with a null value ("~" or
        // nothing after the colon) are treated alike.
        QTest::addRow("keys missing") << u"name: plain"_s;
        QTest::addRow("keys without value")
            << u"name: plain\nfileName: ~\ntype:\nport:\ntls:\nskip-cert-verify:\n"
               "grpc-opts:\nalpn:\n"_s;
    }

    void proxyNodeDefaults() {
        QFETCH(QString, yaml);
        const ProxyNode node = ProxyNode::fromJson(mappingOf(yaml));
        QCOMPARE(node.name, u"plain"_s);
        // The defaults: the "orvanta-dev.yaml" file name, type "http", port 80, and tls and
        // skip-cert-verify both on.
        QCOMPARE(node.fileName, u"orvanta-dev.yaml"_s);
        QCOMPARE(node.type, u"http"_s);
        QCOMPARE(node.port, 80);
        QCOMPARE(node.tls, true);
        QCOMPARE(node.skipCertVerify, true);
        QCOMPARE(node.grpcOpts, GrpcOpts::empty());
        QCOMPARE(node.alpn, QStringList());
        for (const QString &text : {node.username, node.password, node.server, node.sni, node.uuid,
                                    node.alterId, node.cipher, node.network, node.servername})
            QCOMPARE(text, QString());
        // Only the start of the id is checked: the third group beginning with 1 marks a version-1
        // (time-based) UUID.
        QVERIFY(QRegularExpression(u"^[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-"_s)
                    .match(node.id)
                    .hasMatch());
        // Each fromJson makes a fresh id, so two nodes built from the same text still differ.
        QVERIFY(node.id != ProxyNode::fromJson(mappingOf(yaml)).id);
    }

    void proxyNodeMembers_data() {
        QTest::addColumn<QString>("yaml");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        QTest::addRow("port as number") << u"port: 8443"_s << u"port"_s << QVariant(8443);
        // A quoted number is accepted for port just like a bare one, so "8443" and 8443 both give
        // 8443.
        QTest::addRow("port as quoted text") << u"port: \"8443\""_s << u"port"_s << QVariant(8443);
        QTest::addRow("tls 0") << u"tls: 0"_s << u"tls"_s << QVariant(false);
        QTest::addRow("tls 1") << u"tls: 1"_s << u"tls"_s << QVariant(true);
        QTest::addRow("tls quoted true") << u"tls: \"true\""_s << u"tls"_s << QVariant(true);
        QTest::addRow("tls false") << u"tls: false"_s << u"tls"_s << QVariant(false);
        // Only 1, true and the text "true" count as on: quoted 'yes' and quoted '0' both give
        // false.
        QTest::addRow("tls quoted yes is not true")
            << u"tls: 'yes'"_s << u"tls"_s << QVariant(false);
        QTest::addRow("skip-cert-verify quoted 0")
            << u"skip-cert-verify: '0'"_s << u"skip-cert-verify"_s << QVariant(false);
        // alterId is kept as text, so the number 64 is stored as "64".
        QTest::addRow("alterId number becomes text")
            << u"alterId: 64"_s << u"alterId"_s << QVariant(u"64"_s);
        QTest::addRow("emoji name decoded")
            << u"name: 🇭🇰 HK 01"_s << u"name"_s << QVariant(u"🇭🇰 HK 01"_s);
        QTest::addRow("marker form in name decoded")
            << (u"name: \""_s + hkMarker + u" HK\""_s) << u"name"_s << QVariant(u"🇭🇰 HK"_s);
        QTest::addRow("grpc-opts") << u"grpc-opts: {grpc-service-name: tunnel}"_s << u"grpc-opts"_s
                                   << QVariant(u"tunnel"_s);
        QTest::addRow("alpn keeps texts, skips nulls")
            << u"alpn: [h2, ~, \"http/1.1\", 3]"_s << u"alpn"_s
            << QVariant(QStringList{u"h2"_s, u"http/1.1"_s, u"3"_s});
        QTest::addRow("alpn not a list") << u"alpn: h2"_s << u"alpn"_s << QVariant(QStringList());
    }

    void proxyNodeMembers() {
        QFETCH(QString, yaml);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        QCOMPARE(member(ProxyNode::fromJson(mappingOf(yaml)), key), expected);
    }

    void proxyNodeFailures_data() {
        QTest::addColumn<QString>("yaml");
        QTest::addColumn<QString>("messagePart");
        // Port must parse as an int: text, a real number such as 12.5 and a value beyond int range
        // are all rejected, and so is a scalar grpc-opts.
        QTest::addRow("port not a number") << u"{name: n1, port: abc}"_s << u"\"port\""_s;
        QTest::addRow("port a real") << u"{name: n1, port: \"12.5\"}"_s << u"\"port\""_s;
        QTest::addRow("port beyond int") << u"{name: n1, port: 99999999999}"_s << u"\"port\""_s;
        QTest::addRow("grpc-opts not a mapping")
            << u"{name: n1, grpc-opts: svc}"_s << u"\"grpc-opts\""_s;
    }

    void proxyNodeFailures() {
        QFETCH(QString, yaml);
        QFETCH(QString, messagePart);
        const PlainMap json = mappingOf(yaml);
        const QString message = failureOf([&] { ProxyNode::fromJson(json); });
        // QVERIFY2 prints the whole message on failure; the key must appear in double quotes and
        // the node's name "n1" must appear too.
        QVERIFY2(message.contains(messagePart), qPrintable(message));
        QVERIFY2(message.contains(u"n1"_s), qPrintable(message));
    }

    void groupFromJson() {
        const ProxyNodeGroup group = ProxyNodeGroup::fromJson(
            mappingOf(u"{name: 🇭🇰 Group, type: select, proxies: [🇭🇰 HK, ~, DIRECT]}"_s));
        QCOMPARE(group.fileName, u"orvanta-dev.yaml"_s);
        QCOMPARE(group.name, u"🇭🇰 Group"_s);
        QCOMPARE(group.type, u"select"_s);
        // Member names keep their marker form; only the group's own name is decoded.
        QCOMPARE(group.proxies, (QStringList{hkMarker + u" HK"_s, u"DIRECT"_s}));
    }

    void groupFailures_data() {
        QTest::addColumn<QString>("yaml");
        QTest::addColumn<QString>("messagePart");
        // Unlike node fields, type and proxies have no defaults: absent, null, a scalar where a
        // list belongs, or a mapping all throw, and the message names the group "g1".
        QTest::addRow("no type") << u"{name: g1, proxies: [a]}"_s << u"\"type\""_s;
        QTest::addRow("type without value")
            << u"{name: g1, type: ~, proxies: [a]}"_s << u"\"type\""_s;
        QTest::addRow("no proxies") << u"{name: g1, type: select}"_s << u"\"proxies\""_s;
        QTest::addRow("proxies a text")
            << u"{name: g1, type: select, proxies: a}"_s << u"\"proxies\""_s;
        QTest::addRow("proxies a mapping")
            << u"{name: g1, type: select, proxies: {a: 1}}"_s << u"\"proxies\""_s;
    }

    void groupFailures() {
        QFETCH(QString, yaml);
        QFETCH(QString, messagePart);
        const PlainMap json = mappingOf(yaml);
        const QString message = failureOf([&] { ProxyNodeGroup::fromJson(json); });
        QVERIFY2(message.contains(messagePart), qPrintable(message));
        QVERIFY2(message.contains(u"g1"_s), qPrintable(message));
    }

    void groupJsonKeepsMemberOrder() {
        ProxyNodeGroup group;
        group.fileName = u"a.yaml"_s;
        group.name = u"🚀 \"Fast\""_s;
        group.type = u"select"_s;
        group.proxies = {u"b"_s, u"a"_s};
        // Keys come out in insertion order, not alphabetically; sorted order would put proxies
        // before type.
        QCOMPARE(group.toJson().keys(),
                 (QStringList{u"fileName"_s, u"name"_s, u"type"_s, u"proxies"_s}));
        QCOMPARE(group.toString(),
                 u"{\"fileName\":\"a.yaml\",\"name\":\"🚀 \\\"Fast\\\"\",\"type\":\"select\","
                 "\"proxies\":[\"b\",\"a\"]}"_s);
    }

    void grpcOpts() {
        QCOMPARE(GrpcOpts::empty().grpcServiceName, QString());
        // An empty map gives the same value as empty(), compared through operator==.
        QCOMPARE(GrpcOpts::fromJson(PlainMap()), GrpcOpts::empty());
        const GrpcOpts opts = GrpcOpts::fromJson(mappingOf(u"grpc-service-name: tunnel"_s));
        QCOMPARE(opts.grpcServiceName, u"tunnel"_s);
        // toJson writes the file's key "grpc-service-name", so a value read from a file serialises
        // back under the same key.
        QCOMPARE(opts.toJson(), (PlainMap{{u"grpc-service-name"_s, u"tunnel"_s}}));
    }

    void readsANodeFile() {
        // QFINDTESTDATA finds the data file relative to the test's source or build directory, so
        // the test does not depend on the working directory.
        QFile file(QFINDTESTDATA("data/two-groups.yaml"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The whole file is parsed once, and the "proxies" and "proxy-groups" sequences are then
        // walked element by element, as the node reader does.
        const YAML::Node document = parseNodeFile(QString::fromUtf8(file.readAll()));

        QList<ProxyNode> nodes;
        for (const auto &element : document["proxies"])
            nodes.append(ProxyNode::fromJson(YamlMapConverter::toMap(element)));
        QList<ProxyNodeGroup> groups;
        for (const auto &element : document["proxy-groups"])
            groups.append(ProxyNodeGroup::fromJson(YamlMapConverter::toMap(element)));

        QCOMPARE(nodes.size(), 2);
        QCOMPARE(nodes[0].name, u"🇭🇰 HK 01"_s);
        QCOMPARE(nodes[0].port, 443);
        QCOMPARE(nodes[0].alpn, (QStringList{u"h2"_s, u"http/1.1"_s}));
        QCOMPARE(nodes[1].name, u"🇯🇵 JP"_s);
        QCOMPARE(nodes[1].alterId, u"0"_s);
        QCOMPARE(nodes[1].tls, true);
        QCOMPARE(nodes[1].skipCertVerify, false);
        QCOMPARE(nodes[1].grpcOpts.grpcServiceName, u"tunnel"_s);
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].name, u"🚀 Select"_s);
        // Group members keep their marker form, so they are joined with '|' and decoded in one
        // call before being compared with the emoji names.
        QCOMPARE(YamlEmojiUtil::decodeEmojiFromYaml(groups[0].proxies.join(u'|')),
                 u"🇭🇰 HK 01|🇯🇵 JP|DIRECT"_s);
        QCOMPARE(groups[1].proxies.size(), 1);
    }
};

// Parsing needs no GUI, so the GUI-less test application is used.
QTEST_GUILESS_MAIN(TemplateNodeTest)
#include "tst_template_node.moc"
