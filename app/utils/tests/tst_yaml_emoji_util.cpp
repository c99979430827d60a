#include "utils/yaml_emoji_util.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString fire = u"【【%F0%9F%94%A5】】"_s;
const QString hk = u"【【%F0%9F%87%AD%F0%9F%87%B0】】"_s;

} // namespace

class YamlEmojiUtilTest : public QObject {
    Q_OBJECT

private slots:
    void encode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        QTest::addRow("flag") << u"🇭🇰 HK 01"_s << hk + u" HK 01"_s;
        QTest::addRow("every occurrence") << u"🔥a🔥"_s << fire + u"a"_s + fire;
        QTest::addRow("variation selector kept in bytes")
            << u"❤\uFE0F"_s << u"【【%E2%9D%A4%EF%B8%8F】】"_s;
        QTest::addRow("plain text") << u"HK 01 #1 100%"_s << u"HK 01 #1 100%"_s;
        QTest::addRow("CJK brackets") << u"【香港】 01"_s << u"【香港】 01"_s;
        QTest::addRow("empty") << QString() << QString();
    }

    void encode() {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(YamlEmojiUtil::encodeEmojiForYaml(text), encoded);
    }

    void decode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decoded");
        QTest::addRow("one marker") << hk + u" HK"_s << u"🇭🇰 HK"_s;
        QTest::addRow("two markers on one line") << fire + u" a "_s + hk << u"🔥 a 🇭🇰"_s;
        // Text between two markers is not percent-decoded: "%" there is the user's own.
        QTest::addRow("percent text between markers")
            << fire + u" 50%OFF %41 "_s + fire << u"🔥 50%OFF %41 🔥"_s;
        QTest::addRow("plus inside a marker stays") << u"【【%F0%9F%91%8D+】】"_s << u"👍+"_s;
        QTest::addRow("plus outside stays") << u"C++ "_s + fire << u"C++ 🔥"_s;
        QTest::addRow("markers on two lines") << fire + u"\n"_s + hk << u"🔥\n🇭🇰"_s;
        QTest::addRow("broken escape stays") << u"【【%ZZ】】"_s << u"【【%ZZ】】"_s;
        QTest::addRow("not UTF-8 stays") << u"【【%F0%9F】】"_s << u"【【%F0%9F】】"_s;
        QTest::addRow("line break inside stays")
            << u"【【%F0%9F\n%94%A5】】"_s << u"【【%F0%9F\n%94%A5】】"_s;
        QTest::addRow("no markers") << u"100% plain"_s << u"100% plain"_s;
        QTest::addRow("extra opening brackets kept") << u"【【"_s + fire << u"【【🔥"_s;
    }

    void decode() {
        QFETCH(QString, text);
        QFETCH(QString, decoded);
        QCOMPARE(YamlEmojiUtil::decodeEmojiFromYaml(text), decoded);
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::addRow("flag and words") << u"🇭🇰 HK 01"_s;
        QTest::addRow("percent between emoji") << u"🔥 100% 🇯🇵"_s;
        QTest::addRow("bare and selected heart") << u"❤ and ❤\uFE0F"_s;
        QTest::addRow("selected then bare heart") << u"❤\uFE0F and ❤"_s;
        QTest::addRow("skin tone") << u"👍🏽 ok"_s;
        QTest::addRow("family") << u"👨\u200D👩\u200D👧 home"_s;
        QTest::addRow("keycap") << u"1\uFE0F\u20E3 first"_s;
    }

    void roundTrip() {
        QFETCH(QString, text);
        const QString encoded = YamlEmojiUtil::encodeEmojiForYaml(text);
        QCOMPARE(YamlEmojiUtil::decodeEmojiFromYaml(encoded), text);
    }
};

QTEST_GUILESS_MAIN(YamlEmojiUtilTest)
#include "tst_yaml_emoji_util.moc"
