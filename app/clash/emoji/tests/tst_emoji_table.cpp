/*
 * Checks fixed properties of the generated emoji table and of the EmojiParser maps built from it.
 * These are the entry counts, the form of every name, how regional flags are named, which name
 * wins when names share a code, and that each code encodes and decodes as one unit. The checks
 * walk kEmojiTable or the parser's byName and byCode maps directly.
 */
#include "clash/emoji/emoji_parser.h"
#include "clash/emoji/emoji_table.h"
#include "clash/emoji/emoji_util.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

// Facts of the generated table (tools/gen-emoji-table): a regenerated table that
// breaks them changes what documents encode to.
class EmojiTableTest : public QObject {
    Q_OBJECT

private slots:
    void sizes();
    void everyNameFitsTheMarkedNamePattern();
    void flagsAreNamedByRegion();
    void reverseMapWinners_data();
    void reverseMapWinners();
    void noEmojiIsAsciiOnly();
    void everyEmojiEncodesAsOneCharacter();
};

void EmojiTableTest::sizes() {
    const EmojiParser &parser = EmojiParser::shared();
    // Each count is pinned. 1973 entries hold 1911 distinct codes, so 62 entries reuse a code
    // already taken and byCode keeps a single winner for each such code.
    QCOMPARE(kEmojiTableSize, std::size_t(1973));
    QCOMPARE(parser.byName().size(), qsizetype(kEmojiTableSize)); // names are unique
    QSet<QString> codes;
    for (std::size_t i = 0; i < kEmojiTableSize; ++i)
        codes.insert(QString::fromUtf8(kEmojiTable[i].code));
    QCOMPARE(codes.size(), 1911);
    // No two emoji differ only by U+FE0F, or byCode would lose one.
    QCOMPARE(parser.byCode().size(), codes.size());
    qsizetype withSelector = 0;
    for (const QString &code : codes)
        withSelector += code.contains(QChar(0xFE0F)) ? 1 : 0;
    QCOMPARE(withSelector, 365);
}

void EmojiTableTest::everyNameFitsTheMarkedNamePattern() {
    // \A and \z anchor the whole name, so a name passes only if every character is an ASCII
    // letter, a digit, '_', '+' or '-'.
    const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_+-]+\\z"));
    for (std::size_t i = 0; i < kEmojiTableSize; ++i) {
        const QString name = QString::fromUtf8(kEmojiTable[i].name);
        QVERIFY2(pattern.match(name).hasMatch(), qPrintable(name));
        // The marked form must be found again by the decoder.
        QCOMPARE(EmojiUtil::stripColons(EmojiUtil::ensureColons(name)), name);
    }
}

void EmojiTableTest::flagsAreNamedByRegion() {
    int regionFlags = 0;
    for (auto it = EmojiParser::shared().byCode().cbegin();
         it != EmojiParser::shared().byCode().cend(); ++it) {
        // A region flag is exactly two code points, and each is a regional indicator in the range
        // U+1F1E6 to U+1F1FF.
        const QList<uint> cps = it.key().toUcs4();
        if (cps.size() != 2 || cps[0] < 0x1F1E6 || cps[0] > 0x1F1FF || cps[1] < 0x1F1E6 ||
            cps[1] > 0x1F1FF) {
            continue;
        }
        ++regionFlags;
        // Each indicator maps to a letter by its offset from U+1F1E6. For 🇭🇰, U+1F1ED and U+1F1F0
        // are offsets 7 and 10, which give "h" and "k" and so the name flag-hk.
        const QString region = QString(QChar(char16_t(u'a' + cps[0] - 0x1F1E6))) +
                               QChar(char16_t(u'a' + cps[1] - 0x1F1E6));
        QCOMPARE(it->name, QStringLiteral("flag-") + region);
    }
    QCOMPARE(regionFlags, 259);
}

void EmojiTableTest::reverseMapWinners_data() {
    QTest::addColumn<QString>("emoji");
    QTest::addColumn<QString>("name");
    // Where a code has several names, such as flag-gb and uk, getEmoji must return the winner
    // listed in this row.
    QTest::addRow("cn") << "🇨🇳"
                        << "flag-cn";
    QTest::addRow("gb, uk") << "🇬🇧"
                            << "flag-gb";
    QTest::addRow("sark has a named alias") << "🇨🇶"
                                            << "flag-cq";
    QTest::addRow("+1") << "👍"
                        << "thumbsup";
    QTest::addRow("-1") << "👎"
                        << "thumbsdown";
    QTest::addRow("heart") << "❤️"
                           << "heart";
}

void EmojiTableTest::reverseMapWinners() {
    QFETCH(QString, emoji);
    QFETCH(QString, name);
    QCOMPARE(EmojiParser::shared().getEmoji(emoji).name, name);
}

void EmojiTableTest::noEmojiIsAsciiOnly() {
    // The UTF-8 encoder copies pure ASCII without looking it up.
    for (auto it = EmojiParser::shared().byCode().cbegin();
         it != EmojiParser::shared().byCode().cend(); ++it) {
        QVERIFY2(std::any_of(it.key().cbegin(), it.key().cend(),
                             [](QChar c) { return c.unicode() >= 0x80; }),
                 qPrintable(it->name));
    }
}

void EmojiTableTest::everyEmojiEncodesAsOneCharacter() {
    // Each table emoji, with and without its U+FE0F, is a single grapheme that
    // encodes to the winner of its code and decodes to the winner's code.
    const EmojiParser &parser = EmojiParser::shared();
    for (std::size_t i = 0; i < kEmojiTableSize; ++i) {
        const QString code = QString::fromUtf8(kEmojiTable[i].code);
        const Emoji winner = parser.getEmoji(code);
        // stripNSM gives the form without U+FE0F. For codes that carry no selector, both forms are
        // equal and the same check runs twice.
        for (const QString &form : {code, EmojiUtil::stripNSM(code)}) {
            const QString encoded = EmojiUtil::encodeEmoji(form);
            // The marked name must be the winner's, so an alias entry encodes to the winning name
            // rather than its own.
            QCOMPARE(encoded, winner.full());
            QCOMPARE(EmojiUtil::decodeEmoji(encoded), winner.code);
            QCOMPARE(EmojiUtil::encodeEmojiUtf8(form.toStdString()), encoded.toStdString());
        }
    }
}

QTEST_GUILESS_MAIN(EmojiTableTest)
#include "tst_emoji_table.moc"
