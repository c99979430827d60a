#pragma once

#include "clash/emoji/emoji.h"

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

/// Holds the emoji name table and converts between emoji and marked names.
/// The maps never change after construction: use shared() rather than building
/// a parser per call.
class EmojiParser {
public:
    EmojiParser();

    /// The one parser of the process, built on first use.
    static const EmojiParser &shared();

    /// 【([\w+-]+)【 — a marker, ASCII letters, digits, "_", "-", "+", a marker.
    static const QRegularExpression &REGEX_NAME();

    /// Start of the first REGEX_NAME match at or after from (its length in
    /// *length), or -1: the same matches without running the regex engine.
    static qsizetype indexOfMarkedName(QStringView text, qsizetype from, qsizetype *length);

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
    /// unemojify of one stretch that starts and ends at a certain cluster boundary.
    void appendUnemojified(QStringView stretch, QString &out) const;

    QHash<QString, Emoji> m_byName;
    QHash<QString, Emoji> m_byCode;
};
