/*
 * Checks that EmojiUtil's UTF-8 encoder, which works on std::string bytes, gives the same bytes as
 * the reference path: decode to QString, encode there, and convert back. Rows come from YAML
 * fixture files in a directory named by an environment variable and from inline strings. The
 * inline strings target graphemes, selectors, a BOM, control characters and 8-byte blocks. Further
 * rows show that invalid UTF-8 is copied through unchanged and that the UTF-8 decoder handles
 * plain and marked text.
 */
#include "clash/emoji/emoji_util.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTest>

// The UTF-8 encoder must give byte for byte what the QString encoder gives.
class EmojiUtf8Test : public QObject {
    Q_OBJECT

private slots:
    void sameAsQStringPath_data();
    void sameAsQStringPath();
    void invalidUtf8PassesThrough_data();
    void invalidUtf8PassesThrough();
    void decodeUtf8();

private:
    void addFixtureRows();
};

namespace {

/// The reference: decode to QString (keeping a leading BOM, which
/// QString::fromUtf8 would drop), encode, back to UTF-8.
QByteArray encodeViaQString(const QByteArray &utf8) {
    // ConvertInitialBom keeps a leading U+FEFF in the QString, so both paths see the same
    // characters in the leading-BOM row.
    QStringDecoder toUtf16(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = toUtf16(utf8);
    return EmojiUtil::encodeEmoji(text).toUtf8();
}

QByteArray encodeUtf8(const QByteArray &utf8) {
    // Both the string_view and the returned QByteArray use explicit sizes, so embedded NUL bytes
    // reach the encoder and survive in the result.
    const std::string out = EmojiUtil::encodeEmojiUtf8(std::string_view(utf8.data(), utf8.size()));
    return QByteArray(out.data(), qsizetype(out.size()));
}

} // namespace

void EmojiUtf8Test::addFixtureRows() {
    const QDir dir(qEnvironmentVariable("ORVANTA_FIXTURES"));
    const QStringList files = dir.entryList({QStringLiteral("*.yaml")}, QDir::Files);
    // The data function fails when the directory holds no .yaml file, so an absent fixture set
    // cannot pass unnoticed.
    QVERIFY(!files.isEmpty());
    for (const QString &file : files) {
        QFile in(dir.filePath(file));
        QVERIFY(in.open(QIODevice::ReadOnly));
        // Each file becomes one row, named after the file and holding its raw bytes.
        QTest::addRow("%s", qPrintable(file)) << in.readAll();
    }
}

void EmojiUtf8Test::sameAsQStringPath_data() {
    QTest::addColumn<QByteArray>("text");
    addFixtureRows();
    // Adjacent string literals split a hex escape from a following hex-digit character. Without
    // the split, "\xD8\x80" followed by "a" would be read as a single longer escape, and "\x0E"
    // followed by "1" likewise.
    const char *rows[][2] = {
        {"empty", ""},
        {"ASCII", "name: HK 01\r\n  - {a: 1}"},
        {"flag name", "- name: 🇭🇰 HK 01"},
        {"keycaps after ASCII", "a1️⃣ 11⃣ #️⃣*️⃣ 9\xEF\xB8\x8F"},
        {"keycap at start", "0️⃣x"},
        {"flags side by side", "🇨🇳🇭🇰🇺🇸🇭"},
        {"skin tones", "👍🏽 👋🏿x 🏿"},
        {"ZWJ sequences",
         "👨‍👩‍👧‍👦 🏳️‍🌈 🏴󠁧󠁢󠁥󠁮󠁧󠁿 \xE2\x80\x8D🔥"},
        {"text characters with FE0F", "©️ © ™️™ ⭕️ ❤"},
        {"CJK", "🇯🇵日本 02 【香港】 【flag-hk【 香港 IPLC"},
        {"prepended mark joins the next character", "\xD8\x80"
                                                    "a🔥 \xD8\x80🔥 x\xD8\x80"},
        {"combining marks after controls", "\r\n\xE2\x83\xA3 \r\xCC\x81 \t\xEF\xB8\x8F"},
        {"lone selectors", "\xEF\xB8\x8F\xEF\xB8\x8F a\xEF\xB8\x8F"},
        {"Hangul and Indic clusters", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8 क्षि 한국🇰🇷"},
        {"emoji around 8-byte blocks", "abcdefg🔥abcdefgh🔥abcdefghi🔥"},
        {"leading BOM", "\xEF\xBB\xBF🔥 x"},
        {"noncharacters", "\xEF\xBF\xBF\xEF\xB7\x90🔥"},
        {"emoji only", "🔥"},
        {"ASCII char, then emoji at the end", "x🇭🇰"},
        {"Indic text before emoji", "भारत 01 🇮🇳 \xED\x9B\x87"
                                    "2ই\x0E"
                                    "1🅱 ই🅱 ไทย 🇹🇭"},
    };
    for (const auto &row : rows)
        QTest::addRow("%s", row[0]) << QByteArray(row[1]);
}

void EmojiUtf8Test::sameAsQStringPath() {
    QFETCH(QByteArray, text);
    const QByteArray encoded = encodeUtf8(text);
    QCOMPARE(encoded, encodeViaQString(text));
    // Decoding gives the text back up to U+FE0F adjustments (and to marked
    // names that were in the text already).
    if (!text.contains("\xE3\x80\x90")) {
        const QString decoded = EmojiUtil::decodeEmojiUtf8(encoded.toStdString());
        // Applying stripNSM to both sides ignores the U+FE0F selectors that the round trip adds or
        // drops.
        QCOMPARE(EmojiUtil::stripNSM(decoded), EmojiUtil::stripNSM(QString::fromUtf8(text)));
    }
}

void EmojiUtf8Test::invalidUtf8PassesThrough_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::addRow("lone byte") << QByteArray("\xFF") << QByteArray("\xFF");
    // A stray byte is copied as it is, and the emoji on either side are still encoded.
    QTest::addRow("between emoji") << QByteArray("🔥\xFF🔥") << QByteArray("【fire【\xFF【fire【");
    QTest::addRow("truncated at the end")
        << QByteArray("🇭🇰\xF0\x9F\x87") << QByteArray("【flag-hk【\xF0\x9F\x87");
    // A bad byte between two regional indicators keeps them from pairing, so neither becomes a
    // flag.
    QTest::addRow("splits a flag") << QByteArray("🇨\x80🇳") << QByteArray("🇨\x80🇳");
    QTest::addRow("splits a keycap") << QByteArray("1\xC0\xEF\xB8\x8F\xE2\x83\xA3")
                                     << QByteArray("1\xC0\xEF\xB8\x8F\xE2\x83\xA3");
    QTest::addRow("surrogate") << QByteArray("\xED\xA0\x80 x") << QByteArray("\xED\xA0\x80 x");
    QTest::addRow("overlong") << QByteArray("\xC0\xAF\xE0\x80\xAF")
                              << QByteArray("\xC0\xAF\xE0\x80\xAF");
    QTest::addRow("beyond U+10FFFF")
        << QByteArray("\xF4\x90\x80\x80") << QByteArray("\xF4\x90\x80\x80");
    // Explicit sizes keep the NUL byte. The input is 1 + 1 + 4 bytes. The output is 1 + 1 + 10
    // bytes, because 【fire【 takes 3 + 4 + 3.
    QTest::addRow("NUL is plain ASCII") << QByteArray("a\0🔥", 6) << QByteArray("a\0【fire【", 12);
}

void EmojiUtf8Test::invalidUtf8PassesThrough() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(encodeUtf8(text), expected);
}

void EmojiUtf8Test::decodeUtf8() {
    QCOMPARE(EmojiUtil::decodeEmojiUtf8("【flag-hk【 HK"), QStringLiteral("🇭🇰 HK"));
    QCOMPARE(EmojiUtil::decodeEmojiUtf8("【nope【 香港"), QStringLiteral("【nope【 香港"));
    QCOMPARE(EmojiUtil::decodeEmojiUtf8("plain"), QStringLiteral("plain"));
    // An empty input decodes to an empty string.
    QCOMPARE(EmojiUtil::decodeEmojiUtf8(""), QString(""));
}

QTEST_GUILESS_MAIN(EmojiUtf8Test)
#include "tst_emoji_utf8.moc"
