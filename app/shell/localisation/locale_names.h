#pragma once

#include <QLocale>
#include <QString>

#include <functional>
#include <optional>

/// The locale-name rules of the message lookup: how a locale is named, the canonical form of a
/// name and the order in which a name and its shorter forms are tried against the catalogues.
class LocaleNames {
public:
    /// "en" when the locale has no country, else language and country joined by "_" ("en_US").
    /// Qt fills in a default country for most languages, so the second form is the usual one.
    static QString fromLocale(const QLocale &locale);

    /// "en-us" → "en_US": a "-" after the language becomes "_" and a region of at most three
    /// characters is upper-cased. Names of at most four characters stay as they are.
    static QString canonicalized(const QString &name);

    /// The language part alone, lower-cased: "en_US" → "en".
    static QString languageOnly(const QString &name);

    /// The first of the name, its canonical form and its language-only form that exists()
    /// accepts; nothing when none is accepted.
    static std::optional<QString> verified(const QString &name,
                                           const std::function<bool(const QString &)> &exists);
};
