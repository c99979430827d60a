#pragma once

#include "clash/emoji/emoji_parser.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

/// Emoji → marked names directly on UTF-8 text, with the same clusters and the
/// same table as EmojiParser::unemojify. Made for whole documents: ASCII is
/// copied through and only stretches that hold a character of some emoji are
/// converted and segmented.
///
/// Bytes that are not valid UTF-8 are copied unchanged and act as a hard break:
/// the text on either side is encoded as if it started or ended there.
class EmojiUtf8Encoder {
public:
    explicit EmojiUtf8Encoder(const EmojiParser &parser);

    /// Built on first use from EmojiParser::shared().
    static const EmojiUtf8Encoder &shared();

    std::string encode(std::string_view text) const;

private:
    struct Scratch;

    bool mayBeInEmoji(char32_t codePoint) const;
    void encodeStretch(std::string_view stretch, Scratch &scratch, std::string &out) const;

    /// U+FE0F-free emoji text (UTF-16) and its marked name (UTF-8).
    std::vector<std::pair<std::u16string, std::string>> m_entries;
    std::unordered_map<std::u16string_view, std::string_view> m_nameByCode;
    /// One bit per code point: set for every non-ASCII code point other than
    /// U+FE0F that occurs in some emoji of the table.
    std::vector<std::uint64_t> m_emojiCodePoints;
};
