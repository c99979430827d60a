#pragma once

#include <QString>

#include <string>
#include <string_view>

/// Static face of the emoji name codec. Subscriptions are full of emoji (flags
/// above all); they are turned into marked names (【flag-hk【) before a document
/// is parsed and back into emoji wherever names are shown or compared.
/// All operations share one parser built on first use.
class EmojiUtil {
public:
    /// Marked names → emoji. Unknown marked names stay as they are.
    static QString decodeEmoji(const QString &text);
    /// Emoji → marked names, by user-perceived character.
    static QString encodeEmoji(const QString &text);

    /// UTF-8 forms of the two conversions, for whole documents on their way to
    /// the YAML parser and for names coming out of it; same results as above.
    /// encodeEmojiUtf8 copies everything but the emoji byte for byte: a leading
    /// BOM stays, and bytes that are not valid UTF-8 pass through unchanged,
    /// each ending the character before it.
    static std::string encodeEmojiUtf8(std::string_view text);
    static QString decodeEmojiUtf8(std::string_view text);

    /// Removes every marker, but only when a full marked name occurs in the
    /// text; a null text stays null.
    static QString stripColons(const QString &text);
    /// Adds a marker at either end unless one is already there.
    static QString ensureColons(const QString &text);
    /// Removes every U+FE0F.
    static QString stripNSM(const QString &text);
};
