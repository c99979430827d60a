#include "clash/emoji/emoji_parser.h"

#include "clash/emoji/emoji_const.h"
#include "clash/emoji/emoji_table.h"
#include "clash/emoji/emoji_util.h"

#include <QTextBoundaryFinder>

namespace {

bool isNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'-' || c == u'+';
}

} // namespace

EmojiParser::EmojiParser() {
    m_byName.reserve(qsizetype(kEmojiTableSize));
    m_byCode.reserve(qsizetype(kEmojiTableSize));
    for (std::size_t i = 0; i < kEmojiTableSize; ++i) {
        const Emoji emoji{QString::fromUtf8(kEmojiTable[i].name),
                          QString::fromUtf8(kEmojiTable[i].code)};
        m_byName.insert(emoji.name, emoji);
        // insert() replaces: the last name of an emoji in table order wins.
        m_byCode.insert(EmojiUtil::stripNSM(emoji.code), emoji);
    }
}

const EmojiParser &EmojiParser::shared() {
    static const EmojiParser parser;
    return parser;
}

const QRegularExpression &EmojiParser::REGEX_NAME() {
    // The class is spelled [\w+-]: PCRE2 rejects "[\w-+]" as an invalid range.
    // Without UseUnicodePropertiesOption \w is ASCII only.
    static const QRegularExpression regex(QStringLiteral("\u3010([\\w+-]+)\u3010"));
    return regex;
}

qsizetype EmojiParser::indexOfMarkedName(QStringView text, qsizetype from, qsizetype *length) {
    const qsizetype size = text.size();
    for (qsizetype start = text.indexOf(EmojiConst::marker, from); start >= 0;
         start = text.indexOf(EmojiConst::marker, start + 1)) {
        qsizetype end = start + 1;
        while (end < size && isNameChar(text[end].unicode()))
            ++end;
        if (end > start + 1 && end < size && text[end] == EmojiConst::marker) {
            *length = end + 1 - start;
            return start;
        }
    }
    *length = 0;
    return -1;
}

QString EmojiParser::emojify(const QString &text) const {
    QString result = text;
    qsizetype length = 0;
    for (qsizetype at = indexOfMarkedName(text, 0, &length); at >= 0;
         at = indexOfMarkedName(text, at + length, &length)) {
        const auto found = m_byName.constFind(text.mid(at + 1, length - 2));
        if (found != m_byName.cend())
            result.replace(text.mid(at, length), found->code);
    }
    return result;
}

QString EmojiParser::unemojify(const QString &text) const {
    if (text.isEmpty())
        return text;
    // Clusters are found stretch by stretch: the text is cut between any two
    // ASCII characters (CR LF aside, always a cluster boundary; no emoji is
    // ASCII only). Besides skipping ASCII, this keeps Qt's script tailoring of
    // clusters (Indic, Thai: a script run swallows the digits and emoji after
    // it and splits them, surrogate pairs included) from reaching past such a
    // cut. EmojiUtf8Encoder cuts at the same places.
    QString out;
    out.reserve(text.size());
    const QStringView all(text);
    const qsizetype size = all.size();
    qsizetype at = 0;
    while (at < size) {
        qsizetype run = at;
        while (run < size && all[run].unicode() < 0x80)
            ++run;
        if (run == size) {
            out += all.mid(at);
            break;
        }
        // The ASCII character before a non-ASCII run may start a cluster (1 + U+20E3).
        const qsizetype start = run > at ? run - 1 : run;
        out += all.mid(at, start - at);
        qsizetype end = run;
        while (end < size) {
            const bool ascii = all[end].unicode() < 0x80;
            ++end;
            if (ascii && (end == size || all[end].unicode() < 0x80))
                break;
        }
        appendUnemojified(all.mid(start, end - start), out);
        at = end;
    }
    return out;
}

void EmojiParser::appendUnemojified(QStringView stretch, QString &out) const {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, stretch);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1;
         start = end, end = finder.toNextBoundary()) {
        const QStringView cluster = stretch.mid(start, end - start);
        const auto found = m_byCode.constFind(EmojiUtil::stripNSM(cluster.toString()));
        if (found != m_byCode.cend())
            out += EmojiUtil::ensureColons(found->name);
        else
            out += cluster;
    }
}

bool EmojiParser::hasName(const QString &name) const {
    return m_byName.contains(EmojiUtil::stripColons(name));
}

bool EmojiParser::hasEmoji(const QString &emoji) const {
    return m_byCode.contains(EmojiUtil::stripNSM(emoji));
}

Emoji EmojiParser::getEmoji(const QString &emoji) const {
    return m_byCode.value(EmojiUtil::stripNSM(emoji), Emoji::None);
}

Emoji EmojiParser::getByName(const QString &name) const {
    return m_byName.value(EmojiUtil::stripColons(name), Emoji::None);
}
