/*
 * Converts and normalises locale names made of a language, a dash or underscore, then a region,
 * and checks candidate forms against a caller's lookup.
 */
#include "shell/localisation/locale_names.h"

namespace {

// Index of the "-" or "_" after a two- or three-letter language code, or -1.
qsizetype separatorIndex(const QString &name) {
    // Index 2 is checked before 3, so "en-US" splits after "en" and "haw_US" after "haw".
    for (qsizetype i : {2, 3}) {
        if (name.size() > i && (name.at(i) == u'-' || name.at(i) == u'_'))
            return i;
    }
    return -1;
}

} // namespace

QString LocaleNames::fromLocale(const QLocale &locale) {
    const QString language = QLocale::languageToCode(locale.language());
    const QString country = QLocale::territoryToCode(locale.territory());
    if (locale.territory() == QLocale::AnyTerritory || country.isEmpty())
        return language;
    return language + u'_' + country;
}

QString LocaleNames::canonicalized(const QString &name) {
    // Fewer than 5 characters cannot hold a two-letter language, a separator and a two-letter
    // region, so the name is returned as it is.
    if (name.size() < 5)
        return name;
    const qsizetype separator = separatorIndex(name);
    if (separator < 0)
        return name;
    QString region = name.mid(separator + 1);
    // Anything longer than a region code (a script, a variant) is left as it is.
    if (region.size() <= 3)
        region = region.toUpper();
    // The separator becomes an underscore either way: "pt-br" gives "pt_BR", "zh-hans" gives
    // "zh_hans".
    return name.left(separator) + u'_' + region;
}

QString LocaleNames::languageOnly(const QString &name) {
    const qsizetype separator = separatorIndex(name);
    return (separator < 0 ? name : name.left(separator)).toLower();
}

std::optional<QString> LocaleNames::verified(const QString &name,
                                             const std::function<bool(const QString &)> &exists) {
    for (const QString &candidate : {name, canonicalized(name), languageOnly(name)}) {
        if (!candidate.isEmpty() && exists(candidate))
            return candidate;
    }
    return std::nullopt;
}
