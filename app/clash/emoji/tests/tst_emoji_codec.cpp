/*
 * Exercises the emoji codec, which replaces each emoji in a text with its name between two 【
 * markers and turns such names back into emoji. Each data-driven slot pairs a *_data method that
 * adds rows with a test method that fetches them. The slots cover the name helpers in EmojiUtil,
 * the marked-name scanner checked against EmojiParser's regular expression, encoding, and decoding
 * through three entry points. They also cover table lookups and the U+FE0F changes a round trip
 * makes. Lookups go through EmojiParser::shared(), and one slot checks that a freshly built parser
 * holds the same maps.
 */
#include "clash/emoji/emoji.h"
#include "clash/emoji/emoji_const.h"
#include "clash/emoji/emoji_parser.h"
#include "clash/emoji/emoji_util.h"

#include <QTest>

// Qt Test runs the private slots in declaration order and calls each slot's *_data companion first
// to build its rows.
class EmojiCodecTest : public QObject {
    Q_OBJECT

private slots:
    void entryTextForms();
    void stripColons_data();
    void stripColons();
    void ensureColons_data();
    void ensureColons();
    void stripNSM();
    void markedNameScannerMatchesRegex_data();
    void markedNameScannerMatchesRegex();
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void decodeWithoutMarkerReturnsSameText();
    void lookups_data();
    void lookups();
    void roundTripAdjustsVariationSelector_data();
    void roundTripAdjustsVariationSelector();
    void freshParserMatchesShared();
};

// The full form puts one marker on each side of the name. Emoji::None has both fields empty. A
// different name alone makes two entries unequal, even when the code is the same.
void EmojiCodecTest::entryTextForms() {
    const Emoji fire{QStringLiteral("fire"), QStringLiteral("🔥")};
    QCOMPARE(fire.full(), QStringLiteral("【fire【"));
    QCOMPARE(fire.toString(),
             QStringLiteral("Emoji{name=\"fire\", full=\"【fire【\", code=\"🔥\"}"));
    QVERIFY(Emoji::None.name.isEmpty() && Emoji::None.code.isEmpty());
    QVERIFY(fire == (Emoji{QStringLiteral("fire"), QStringLiteral("🔥")}));
    QVERIFY(!(fire == Emoji{QStringLiteral("flame"), QStringLiteral("🔥")}));
}

void EmojiCodecTest::stripColons_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // These rows show that stripColons only acts when the text holds a complete marked name. In
    // that case every marker goes, even unpaired ones, so "【【x【 y【" becomes "x y". Otherwise the
    // text comes back as it is, as with a CJK name, an empty name or a single marker.
    QTest::addRow("marked name") << "【a【"
                                 << "a";
    QTest::addRow("every marker goes once a name matches") << "【【x【 y【"
                                                           << "x y";
    QTest::addRow("single marker, no full name") << "【fire"
                                                 << "【fire";
    QTest::addRow("CJK brackets") << "【香港】 01"
                                  << "【香港】 01";
    QTest::addRow("non-ASCII name") << "【香港【"
                                    << "【香港【";
    QTest::addRow("empty name") << "【【"
                                << "【【";
    QTest::addRow("plain") << "fire"
                           << "fire";
}

void EmojiCodecTest::stripColons() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(EmojiUtil::stripColons(text), expected);
}

void EmojiCodecTest::ensureColons_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // ensureColons adds only the marker that is missing at either end. A lone marker already
    // starts and ends the text, so it comes back unchanged.
    QTest::addRow("bare") << "fire"
                          << "【fire【";
    QTest::addRow("marked") << "【fire【"
                            << "【fire【";
    QTest::addRow("leading only") << "【fire"
                                  << "【fire【";
    QTest::addRow("trailing only") << "fire【"
                                   << "【fire【";
    QTest::addRow("a lone marker counts as both ends") << "【"
                                                       << "【";
}

void EmojiCodecTest::ensureColons() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(EmojiUtil::ensureColons(text), expected);
}

void EmojiCodecTest::stripNSM() {
    // stripNSM removes U+FE0F selectors, including repeated ones after a letter, and leaves other
    // text alone.
    QCOMPARE(EmojiUtil::stripNSM(QStringLiteral("©️ a️️b")), QStringLiteral("© ab"));
    QCOMPARE(EmojiUtil::stripNSM(QStringLiteral("plain")), QStringLiteral("plain"));
    // A null QString passed to stripColons stays null rather than becoming an empty string.
    QVERIFY(EmojiUtil::stripColons(QString()).isNull());
}

void EmojiCodecTest::markedNameScannerMatchesRegex_data() {
    QTest::addColumn<QString>("text");
    // The inputs mix doubled, trailing and unpaired markers, letters outside ASCII, a space inside
    // a name, signs in names and the empty text, so the scanner must agree with the regex on each
    // of these edges.
    for (const char *text :
         {"【fire【", "【【fire【", "【fire【【", "【a【b【c【", "x【+1【y【-1【", "【fi re【",
          "【é【", "【ſ【", "【K【", "【Ab_9-+【", "【【【", "【a", "a【", "", "【fire【【fire【",
          "【香港】 【flag-hk【"}) {
        QTest::addRow("%s", text) << QString::fromUtf8(text);
    }
}

void EmojiCodecTest::markedNameScannerMatchesRegex() {
    QFETCH(QString, text);
    QVERIFY(EmojiParser::REGEX_NAME().isValid());
    QStringList byRegex;
    // globalMatch resumes after each match, so the regex list holds non-overlapping matches from
    // left to right.
    auto it = EmojiParser::REGEX_NAME().globalMatch(text);
    while (it.hasNext())
        byRegex << it.next().captured(0);
    QStringList byScanner;
    qsizetype length = 0;
    // The scanner returns a match's start and writes its length. Resuming at at + length mirrors
    // globalMatch, and a negative start ends the loop.
    for (qsizetype at = EmojiParser::indexOfMarkedName(text, 0, &length); at >= 0;
         at = EmojiParser::indexOfMarkedName(text, at + length, &length)) {
        byScanner << text.mid(at, length);
    }
    QCOMPARE(byScanner, byRegex);
}

void EmojiCodecTest::encode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addRow("flag") << "🇭🇰 HK 01"
                          << "【flag-hk【 HK 01";
    QTest::addRow("empty") << ""
                           << "";
    QTest::addRow("plain ASCII, digits and # stay") << "HK #01 *"
                                                    << "HK #01 *";
    // Keycaps are encoded whether or not U+FE0F comes before the combining keycap, while a bare
    // '#' or digit stays plain text.
    QTest::addRow("keycaps") << "1️⃣ #️⃣ 2⃣"
                             << "【one【 【hash【 【two【";
    QTest::addRow("flags side by side") << "🇨🇳🇭🇰🇺🇸"
                                        << "【flag-cn【【flag-hk【【flag-us【";
    // Regional indicators pair from the left, so a trailing odd one has no partner and is kept as
    // it is.
    QTest::addRow("odd regional indicator") << "🇨🇳🇭"
                                            << "【flag-cn【🇭";
    // The thumb and its skin tone form one cluster that no entry matches, so the whole cluster is
    // left alone instead of encoding the thumb by itself.
    QTest::addRow("skin tone is part of the character") << "👍🏽"
                                                        << "👍🏽";
    QTest::addRow("ZWJ family") << "👨‍👩‍👧‍👦"
                                << "【man-woman-girl-boy【";
    QTest::addRow("rainbow flag") << "🏳️‍🌈"
                                  << "【rainbow-flag【";
    QTest::addRow("subdivision flag") << "🏴󠁧󠁢󠁥󠁮󠁧󠁿"
                                      << "【flag-england【";
    // © with and without U+FE0F both encode to the same name, so lookups ignore the selector.
    QTest::addRow("text character with and without FE0F") << "©️©™"
                                                          << "【copyright【【copyright【【tm【";
    QTest::addRow("CJK brackets") << "【香港】 01"
                                  << "【香港】 01";
    // When several names share one code, encoding gives the name the reverse map holds for that
    // code.
    QTest::addRow("shared emoji gets the last name")
        << "👍👎❤️🇬🇧"
        << "【thumbsup【【thumbsdown【【heart【【flag-gb【";
    QTest::addRow("flag with CJK") << "🇯🇵日本 02"
                                   << "【flag-jp【日本 02";
    // Qt tailors clusters of Indic scripts over the digits and emoji that follow;
    // the cut between two ASCII characters keeps that from splitting the flag.
    QTest::addRow("flag after Devanagari") << "भारत 01 🇮🇳"
                                           << "भारत 01 【flag-in【";
}

void EmojiCodecTest::encode() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(EmojiUtil::encodeEmoji(text), expected);
}

void EmojiCodecTest::decode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addRow("flag") << "【flag-hk【 HK 01"
                          << "🇭🇰 HK 01";
    QTest::addRow("unknown name stays") << "【no_such_name【 x"
                                        << "【no_such_name【 x";
    QTest::addRow("no marker") << "HK 01"
                               << "HK 01";
    // Each marked name is replaced wherever it occurs. An unknown name such as 【nope【 does not
    // stop later known names from decoding.
    QTest::addRow("repeated token") << "【fire【【fire【"
                                    << "🔥🔥";
    QTest::addRow("every occurrence of a token") << "【fire【 a 【fire【"
                                                 << "🔥 a 🔥";
    QTest::addRow("CJK brackets") << "【香港】 01"
                                  << "【香港】 01";
    QTest::addRow("known after unknown") << "【nope【【cn【"
                                         << "【nope【🇨🇳";
    QTest::addRow("aliases") << "【+1【【thumbsup【【uk【"
                             << "👍👍🇬🇧";
    // The outer lone markers belong to no name, so they remain around the decoded 🔥.
    QTest::addRow("lone markers") << "【【fire【【"
                                  << "【🔥【";
    // Decoding writes the table's code with its U+FE0F.
    QTest::addRow("table code carries FE0F") << "【copyright【"
                                             << "©️";
    // Literal replacement in the result: a token that reuses the closing
    // marker of an unknown one is replaced there too.
    QTest::addRow("token inside unknown token") << "【zz【b【 【b【"
                                                << "【zz🅱️ 🅱️";
}

void EmojiCodecTest::decode() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(EmojiUtil::decodeEmoji(text), expected);
    // The same rows must hold for the QString decoder, the UTF-8 decoder on std::string input and
    // a fresh parser's emojify, so all three must agree.
    QCOMPARE(EmojiUtil::decodeEmojiUtf8(text.toStdString()), expected);
    QCOMPARE(EmojiParser().emojify(text), expected);
}

void EmojiCodecTest::decodeWithoutMarkerReturnsSameText() {
    const QString text = QStringLiteral("🇭🇰 香港 01 【香港】");
    // Equal constData pointers show that text without a marker comes back sharing the input's
    // buffer.
    QCOMPARE(EmojiUtil::decodeEmoji(text).constData(), text.constData());
    // UTF-8 input without a marked name is only converted to QString, with no other change.
    QCOMPARE(EmojiUtil::decodeEmojiUtf8("\xE3\x80\x91 plain \xF0\x9F\x94\xA5"),
             QStringLiteral("】 plain 🔥"));
}

void EmojiCodecTest::lookups_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("emoji");
    QTest::addColumn<bool>("hasName");
    QTest::addColumn<bool>("hasEmoji");
    QTest::addColumn<QString>("emojiName");
    // The columns are the queried name, an emoji to look up, whether each is known, and the name
    // getEmoji gives. An empty emojiName means getEmoji found nothing.
    QTest::addRow("bare name") << "fire"
                               << "🔥" << true << true << "fire";
    QTest::addRow("marked name, emoji with FE0F not in table")
        << "【fire【"
        << "🔥️" << true << true << "fire";
    QTest::addRow("half marked") << "【fire"
                                 << "©" << false << true << "copyright";
    QTest::addRow("unknown") << "nope"
                             << "x" << false << false << "";
    QTest::addRow("alias") << "cn"
                           << "🇨🇳" << true << true << "flag-cn";
}

void EmojiCodecTest::lookups() {
    QFETCH(QString, name);
    QFETCH(QString, emoji);
    QFETCH(bool, hasName);
    QFETCH(bool, hasEmoji);
    QFETCH(QString, emojiName);
    const EmojiParser &parser = EmojiParser::shared();
    QCOMPARE(parser.hasName(name), hasName);
    QCOMPARE(parser.hasEmoji(emoji), hasEmoji);
    QCOMPARE(parser.getEmoji(emoji).name, emojiName);
    // getByName signals a miss by returning Emoji::None. A hit carries the bare name whether or
    // not the query was marked.
    QCOMPARE(parser.getByName(name) == Emoji::None, !hasName);
    if (hasName)
        QCOMPARE(parser.getByName(name).name, EmojiUtil::stripColons(name));
}

void EmojiCodecTest::roundTripAdjustsVariationSelector_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addRow("unchanged") << "🇭🇰 HK 01 🔥 香港"
                               << "🇭🇰 HK 01 🔥 香港";
    // Encoding then decoding replaces each emoji with the table's code. That adds or drops U+FE0F
    // to match the table, while text without emoji comes back unchanged.
    QTest::addRow("bare copyright gains FE0F") << "© 2024"
                                               << "©️ 2024";
    QTest::addRow("bare trade mark gains FE0F") << "a™"
                                                << "a™️";
    QTest::addRow("circle loses FE0F") << "⭕️"
                                       << "⭕";
    QTest::addRow("keycap without FE0F gains it") << "1⃣"
                                                  << "1️⃣";
    QTest::addRow("skin tone kept") << "👋🏿"
                                    << "👋🏿";
}

void EmojiCodecTest::roundTripAdjustsVariationSelector() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(EmojiUtil::decodeEmoji(EmojiUtil::encodeEmoji(text)), expected);
}

void EmojiCodecTest::freshParserMatchesShared() {
    const EmojiParser fresh;
    // shared() must return the same instance on every call.
    QCOMPARE(&EmojiParser::shared(), &EmojiParser::shared());
    QCOMPARE(fresh.byName(), EmojiParser::shared().byName());
    QCOMPARE(fresh.byCode(), EmojiParser::shared().byCode());
    const QString text = QStringLiteral("🇭🇰 【fire【 ©");
    // unemojify on a parser must give exactly what EmojiUtil::encodeEmoji gives for the same text.
    QCOMPARE(fresh.unemojify(text), EmojiUtil::encodeEmoji(text));
}

// QTEST_GUILESS_MAIN builds a main function that runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(EmojiCodecTest)
#include "tst_emoji_codec.moc"
