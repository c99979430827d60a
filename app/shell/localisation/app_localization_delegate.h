#pragma once

#include <QList>
#include <QLocale>

class S;

/// Tells the application frame which locales the message catalogue supports and loads the
/// accessor of the texts for a locale. Stateless.
class AppLocalizationDelegate {
public:
    /// English only; the same list the application frame declares.
    static QList<QLocale> supportedLocales();

    /// True when the locale's language is the language of a supported locale; the country plays
    /// no part ("en_GB" is supported, "zh_CN" is not). Qt has already replaced deprecated codes.
    bool isSupported(const QLocale &locale) const;

    /// S::load for the locale.
    S &load(const QLocale &locale) const;

    /// The catalogue never changes at run time, so a new delegate never asks for a reload.
    bool shouldReload(const AppLocalizationDelegate &old) const;
};
