/*
 * Static wrappers that send each conversion to the one shared parser or UTF-8 encoder. Quick exits
 * return the input unchanged when a text holds no marker or no U+FE0F, which is the common case.
 */
#include "clash/emoji/emoji_util.h"

#include "clash/emoji/emoji_const.h"
#include "clash/emoji/emoji_parser.h"
#include "clash/emoji/emoji_utf8_encoder.h"

namespace {

/// U+3010 in UTF-8: no marker, no marked name.
constexpr std::string_view kMarkerUtf8 = "\xE3\x80\x90";

} // namespace

QString EmojiUtil::decodeEmoji(const QString &text) {
    // Names are decoded tens of thousands of times per document; most carry no marker.
    if (!text.contains(EmojiConst::marker))
        return text;
    return EmojiParser::shared().emojify(text);
}

QString EmojiUtil::encodeEmoji(const QString &text) {
    return EmojiParser::shared().unemojify(text);
}

std::string EmojiUtil::encodeEmojiUtf8(std::string_view text) {
    return EmojiUtf8Encoder::shared().encode(text);
}

QString EmojiUtil::decodeEmojiUtf8(std::string_view text) {
    QString plain = QString::fromUtf8(text.data(), qsizetype(text.size()));
    // Only the UTF-8 marker bytes are searched for; text without them is converted to a QString
    // and nothing more.
    if (text.find(kMarkerUtf8) == std::string_view::npos)
        return plain;
    return EmojiParser::shared().emojify(plain);
}

QString EmojiUtil::stripColons(const QString &text) {
    qsizetype length = 0;
    // Text without a full marked name is left as it is, lone markers included. "【a b【" stays
    // unchanged, while "【fire【 【" loses all three markers.
    if (text.isNull() || EmojiParser::indexOfMarkedName(text, 0, &length) < 0)
        return text;
    QString out = text;
    out.remove(EmojiConst::marker);
    return out;
}

QString EmojiUtil::ensureColons(const QString &text) {
    QString out = text;
    // Both ends are checked on the input, so a text that is a single marker counts as marked at
    // both ends and gains nothing.
    if (!text.startsWith(EmojiConst::marker))
        out.prepend(EmojiConst::marker);
    if (!text.endsWith(EmojiConst::marker))
        out.append(EmojiConst::marker);
    return out;
}

QString EmojiUtil::stripNSM(const QString &text) {
    if (!text.contains(EmojiConst::charNonSpacingMark))
        return text;
    QString out = text;
    out.remove(EmojiConst::charNonSpacingMark);
    return out;
}
