#include "utils/yaml_emoji_util.h"

#include "clash/emoji/emoji_parser.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <optional>

namespace {

const QString markerOpen = QStringLiteral("【【");
const QString markerClose = QStringLiteral("】】");

// Percent-encoding that keeps letters, digits and - _ . ! ~ * ' ( ), upper-case hex otherwise.
QString percentEncode(const QString &text) {
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("!*'()"));
}

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Strict percent-decoding as UTF-8; other characters (also "+") are taken as they are.
// Nothing when a "%" is not followed by two hex digits or the bytes are not UTF-8.
std::optional<QString> percentDecode(const QString &text) {
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'%') {
            bytes.append(QString(text.at(i)).toUtf8());
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text.at(i + 1).unicode());
        const int low = hexValue(text.at(i + 2).unicode());
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace

QString YamlEmojiUtil::encodeEmojiForYaml(const QString &text) {
    const EmojiParser &parser = EmojiParser::shared();
    QStringList emoji;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QString cluster = text.mid(start, end - start);
        start = end;
        if (!emoji.contains(cluster) && parser.hasEmoji(cluster))
            emoji.append(cluster);
    }
    QString result = text;
    for (const QString &each : emoji)
        result.replace(each, markerOpen + percentEncode(each) + markerClose);
    return result;
}

QString YamlEmojiUtil::decodeEmojiFromYaml(const QString &text) {
    // One marker pair at a time: the inside holds no marker character and no line break.
    static const QRegularExpression marker(QStringLiteral("【【([^【】\\n\\r]*)】】"));
    QString result;
    qsizetype copied = 0;
    for (auto it = marker.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const std::optional<QString> decoded = percentDecode(match.captured(1));
        if (!decoded)
            continue;
        result += QStringView(text).mid(copied, match.capturedStart() - copied);
        result += *decoded;
        copied = match.capturedEnd();
    }
    result += QStringView(text).mid(copied);
    return result;
}
