#pragma once

#include <QString>

/// One entry of the emoji name table: a short name and its emoji text.
struct Emoji {
    QString name;
    QString code;

    /// The marked name, e.g. 【fire【.
    QString full() const;
    /// Text form for logs: Emoji{name="fire", full="【fire【", code="🔥"}.
    QString toString() const;

    /// The entry returned by failed lookups: empty name and code.
    static const Emoji None;

    friend bool operator==(const Emoji &, const Emoji &) = default;
};
