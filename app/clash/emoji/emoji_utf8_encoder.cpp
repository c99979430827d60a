#include "clash/emoji/emoji_utf8_encoder.h"

#include "clash/emoji/emoji_util.h"

#include <QTextBoundaryFinder>

#include <cstring>

// Stretches: the text is cut between any two ASCII characters (always a
// grapheme boundary, CR LF aside, which never touches an emoji), exactly where
// EmojiParser::unemojify cuts, so both give the same clusters. An ASCII
// character still joins a cluster with non-ASCII neighbours (a keycap is "1" +
// U+FE0F + U+20E3; a prepended mark joins the character after it), hence a
// stretch takes the ASCII character on each side of a non-ASCII run along. No
// table emoji is ASCII only, and none can match a stretch that holds none of
// their code points: such a stretch is copied without segmenting it.

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

std::size_t skipAscii(const unsigned char *p, std::size_t i, std::size_t n) {
    while (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull)
            break;
        i += 8;
    }
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}

/// Length of the well-formed UTF-8 sequence at p (code point in *cp), or 0.
int decodeUtf8(const unsigned char *p, std::size_t available, char32_t *cp) {
    const unsigned b0 = p[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    auto cont = [&](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
    if (b0 < 0xC2)
        return 0;
    if (b0 < 0xE0) {
        if (available < 2 || !cont(1))
            return 0;
        *cp = ((b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 < 0xF0) {
        if (available < 3 || !cont(1) || !cont(2))
            return 0;
        if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] >= 0xA0))
            return 0; // overlong, or a surrogate
        *cp = ((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (b0 < 0xF5) {
        if (available < 4 || !cont(1) || !cont(2) || !cont(3))
            return 0;
        if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] >= 0x90))
            return 0; // overlong, or beyond U+10FFFF
        *cp = ((b0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

} // namespace

/// Buffers of one encode() call, reused from stretch to stretch.
struct EmojiUtf8Encoder::Scratch {
    std::u16string units;
    /// Byte offset (in the stretch) of each UTF-16 unit, plus one for the end.
    std::vector<std::uint32_t> offsets;
    /// UTF-16 indexes of code points that occur in some emoji.
    std::vector<std::uint32_t> emojiUnits;
    std::vector<unsigned char> attributes;
    std::u16string key;
};

EmojiUtf8Encoder::EmojiUtf8Encoder(const EmojiParser &parser)
    : m_emojiCodePoints((kMaxCodePoint + 1) / 64, 0) {
    const auto &byCode = parser.byCode();
    m_entries.reserve(std::size_t(byCode.size()));
    for (auto it = byCode.cbegin(); it != byCode.cend(); ++it) {
        m_entries.emplace_back(it.key().toStdU16String(),
                               EmojiUtil::ensureColons(it->name).toStdString());
    }
    // Views into m_entries: filled only now that the vector no longer grows.
    m_nameByCode.reserve(m_entries.size());
    for (const auto &[code, name] : m_entries) {
        m_nameByCode.emplace(code, name);
        const QString text = QString::fromStdU16String(code);
        for (const char32_t cp : text.toUcs4()) {
            if (cp >= 0x80)
                m_emojiCodePoints[cp / 64] |= std::uint64_t(1) << (cp % 64);
        }
    }
}

const EmojiUtf8Encoder &EmojiUtf8Encoder::shared() {
    static const EmojiUtf8Encoder encoder(EmojiParser::shared());
    return encoder;
}

bool EmojiUtf8Encoder::mayBeInEmoji(char32_t codePoint) const {
    return (m_emojiCodePoints[codePoint / 64] >> (codePoint % 64)) & 1;
}

std::string EmojiUtf8Encoder::encode(std::string_view text) const {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 16);
    Scratch scratch;
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0; // always at a boundary that nothing before it can move
    while (i < n) {
        const std::size_t run = skipAscii(p, i, n);
        if (run == n) {
            out.append(text.substr(i));
            break;
        }
        const std::size_t start = run > i ? run - 1 : run;
        out.append(text.substr(i, start - i));

        scratch.units.clear();
        scratch.offsets.clear();
        scratch.emojiUnits.clear();
        std::size_t k = start;
        bool invalid = false;
        while (k < n) {
            char32_t cp = 0;
            const int length = decodeUtf8(p + k, n - k, &cp);
            if (length == 0) {
                invalid = true;
                break;
            }
            const auto offset = std::uint32_t(k - start);
            if (cp < 0x10000) {
                if (cp >= 0x80 && mayBeInEmoji(cp))
                    scratch.emojiUnits.push_back(std::uint32_t(scratch.units.size()));
                scratch.units.push_back(char16_t(cp));
                scratch.offsets.push_back(offset);
            } else {
                if (mayBeInEmoji(cp))
                    scratch.emojiUnits.push_back(std::uint32_t(scratch.units.size()));
                scratch.units.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
                scratch.units.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                scratch.offsets.push_back(offset);
                scratch.offsets.push_back(offset);
            }
            k += std::size_t(length);
            // An ASCII character followed by ASCII (or the end) closes the stretch.
            if (cp < 0x80 && (k == n || p[k] < 0x80))
                break;
        }
        scratch.offsets.push_back(std::uint32_t(k - start));
        encodeStretch(text.substr(start, k - start), scratch, out);
        i = k;
        if (invalid) {
            out.push_back(char(p[i]));
            ++i;
        }
    }
    return out;
}

void EmojiUtf8Encoder::encodeStretch(std::string_view stretch, Scratch &scratch,
                                     std::string &out) const {
    if (scratch.emojiUnits.empty()) {
        out.append(stretch);
        return;
    }
    const auto size = qsizetype(scratch.units.size());
    // More than QTextBoundaryFinder needs ((size + 1) one-byte attributes), so
    // it never allocates its own.
    scratch.attributes.resize(std::size_t(size + 1) * 4);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme,
                               QStringView(scratch.units.data(), size), scratch.attributes.data(),
                               qsizetype(scratch.attributes.size()));
    std::size_t nextEmojiUnit = 0;
    qsizetype copiedUpTo = 0; // UTF-16 index up to which the stretch is in out
    qsizetype begin = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1;
         begin = end, end = finder.toNextBoundary()) {
        if (nextEmojiUnit == scratch.emojiUnits.size())
            break;
        if (scratch.emojiUnits[nextEmojiUnit] >= std::uint32_t(end))
            continue;
        while (nextEmojiUnit < scratch.emojiUnits.size() &&
               scratch.emojiUnits[nextEmojiUnit] < std::uint32_t(end))
            ++nextEmojiUnit;

        scratch.key.clear();
        for (qsizetype u = begin; u < end; ++u) {
            if (scratch.units[std::size_t(u)] != u'\uFE0F')
                scratch.key.push_back(scratch.units[std::size_t(u)]);
        }
        const auto found = m_nameByCode.find(scratch.key);
        if (found == m_nameByCode.end())
            continue;
        const std::uint32_t from = scratch.offsets[std::size_t(copiedUpTo)];
        out.append(stretch.substr(from, scratch.offsets[std::size_t(begin)] - from));
        out.append(found->second);
        copiedUpTo = end;
    }
    out.append(stretch.substr(scratch.offsets[std::size_t(copiedUpTo)]));
}
