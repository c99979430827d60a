#include "utils/plain_map.h"
#include "utils/yaml_map_converter.h"

#include <QTest>

#include <cmath>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

using namespace Qt::StringLiterals;

namespace {

PlainMap toMap(const char *yaml) {
    return YamlMapConverter::toMap(YAML::Load(yaml));
}

} // namespace

class YamlMapConverterTest : public QObject {
    Q_OBJECT

private slots:
    void keepsDocumentOrder() {
        const PlainMap map = toMap("zeta: 1\n"
                                   "alpha:\n"
                                   "  y: 1\n"
                                   "  b: 2\n"
                                   "  x: 3\n"
                                   "mid: [c, a, b]\n");
        QCOMPARE(map.keys(), (QStringList{u"zeta"_s, u"alpha"_s, u"mid"_s}));
        QCOMPARE(map.value(u"alpha"_s).value<PlainMap>().keys(),
                 (QStringList{u"y"_s, u"b"_s, u"x"_s}));
        QCOMPARE(map.value(u"mid"_s), QVariant(QVariantList{u"c"_s, u"a"_s, u"b"_s}));
    }

    void nestedValues() {
        const PlainMap map = toMap("proxies:\n"
                                   "  - {name: a, port: 1}\n"
                                   "  - [x, {k: v}]\n");
        const QVariantList proxies = map.value(u"proxies"_s).toList();
        QCOMPARE(proxies.size(), 2);
        QCOMPARE(proxies[0].value<PlainMap>(),
                 (PlainMap{{u"name"_s, u"a"_s}, {u"port"_s, qlonglong(1)}}));
        QCOMPARE(proxies[1].toList()[1].value<PlainMap>(), (PlainMap{{u"k"_s, u"v"_s}}));
    }

    void scalarTypes_data() {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<QVariant>("expected");
        QTest::addRow("integer") << QByteArray("80") << QVariant(qlonglong(80));
        QTest::addRow("negative integer") << QByteArray("-3") << QVariant(qlonglong(-3));
        QTest::addRow("hex integer") << QByteArray("0x1F") << QVariant(qlonglong(31));
        QTest::addRow("octal integer") << QByteArray("0o17") << QVariant(qlonglong(15));
        QTest::addRow("double-quoted number") << QByteArray("\"80\"") << QVariant(u"80"_s);
        QTest::addRow("single-quoted number") << QByteArray("'80'") << QVariant(u"80"_s);
        QTest::addRow("tagged str") << QByteArray("!!str 5") << QVariant(u"5"_s);
        QTest::addRow("real") << QByteArray("1.5") << QVariant(1.5);
        QTest::addRow("exponent") << QByteArray("1e3") << QVariant(1000.0);
        QTest::addRow("true") << QByteArray("true") << QVariant(true);
        QTest::addRow("False") << QByteArray("False") << QVariant(false);
        QTest::addRow("yes stays text") << QByteArray("yes") << QVariant(u"yes"_s);
        QTest::addRow("tilde") << QByteArray("~") << QVariant();
        QTest::addRow("null") << QByteArray("null") << QVariant();
        QTest::addRow("empty") << QByteArray("") << QVariant();
        QTest::addRow("quoted null is text") << QByteArray("'null'") << QVariant(u"null"_s);
        QTest::addRow("too large stays text")
            << QByteArray("123456789012345678901234") << QVariant(u"123456789012345678901234"_s);
        QTest::addRow("version-like text") << QByteArray("1.2.3") << QVariant(u"1.2.3"_s);
        QTest::addRow("block scalar") << QByteArray("|\n  line\n") << QVariant(u"line\n"_s);
    }

    void scalarTypes() {
        QFETCH(QByteArray, yaml);
        QFETCH(QVariant, expected);
        const PlainMap map = toMap(("value: " + yaml).constData());
        const QVariant value = map.value(u"value"_s);
        QCOMPARE(value.metaType(), expected.metaType());
        QCOMPARE(value, expected);
    }

    void infinity() {
        QVERIFY(std::isinf(toMap("v: -.inf").value(u"v"_s).toDouble()));
        QVERIFY(std::isnan(toMap("v: .nan").value(u"v"_s).toDouble()));
    }

    void keysAreTextForms() {
        const PlainMap map = toMap("1: a\ntrue: b\n1.0: c\n~: d\n");
        QCOMPARE(map.keys(), (QStringList{u"1"_s, u"true"_s, u"1.0"_s, u"null"_s}));
    }

    void aliasesAreExpanded() {
        const PlainMap map = toMap("base: &b {x: 1}\nuse: *b\n");
        QCOMPARE(map.value(u"use"_s).value<PlainMap>(), (PlainMap{{u"x"_s, qlonglong(1)}}));
    }

    void refusals_data() {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addRow("sequence") << QByteArray("[a, b]");
        QTest::addRow("scalar") << QByteArray("text");
        // An alias inside the node it names would otherwise recurse until the stack overflows.
        QTest::addRow("self-containing list") << QByteArray("a: &x [*x]");
        QTest::addRow("self-containing mapping") << QByteArray("a: &x {b: *x}");
    }

    void refusals() {
        QFETCH(QByteArray, yaml);
        const YAML::Node node = YAML::Load(yaml.constData());
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, YamlMapConverter::toMap(node));
    }
};

QTEST_GUILESS_MAIN(YamlMapConverterTest)
#include "tst_yaml_map_converter.moc"
