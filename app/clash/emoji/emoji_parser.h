#pragma once

#include "clash/emoji/emoji.h"

#include <QHash>
#include <QRegularExpression>
#include <QString>

/// Holds the emoji name table and converts between emoji and marked names.
/// The maps never change after construction: use shared() rather than building
/// a parser per call.
class EmojiParser {
public:
    EmojiParser();

    /// The one parser of the process, built on first use.
    static const EmojiParser &shared();

    /// 【([\w-+]+)【 — a marker, ASCII letters, digits, "_", "-", "+", a marker.
    static const QRegularExpression &REGEX_NAME();

    /// Marked names → emoji.
    QString emojify(const QString &text) const;
    /// Emoji → marked names, walking user-perceived characters.
    QString unemojify(const QString &text) const;

    bool hasName(const QString &name) const;
    bool hasEmoji(const QString &emoji) const;
    Emoji getEmoji(const QString &emoji) const;
    Emoji getByName(const QString &name) const;

    const QHash<QString, Emoji> &byName() const { return m_byName; }
    /// Keyed by the emoji text with every U+FE0F removed.
    const QHash<QString, Emoji> &byCode() const { return m_byCode; }

private:
    QHash<QString, Emoji> m_byName;
    QHash<QString, Emoji> m_byCode;
};
