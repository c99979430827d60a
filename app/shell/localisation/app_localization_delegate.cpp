/*
 * Answers the application frame's locale questions by comparing languages with the English-only
 * list, and loads texts through S::load.
 */
#include "shell/localisation/app_localization_delegate.h"

#include "shell/localisation/s.h"

QList<QLocale> AppLocalizationDelegate::supportedLocales() {
    return {QLocale(QLocale::English)};
}

bool AppLocalizationDelegate::isSupported(const QLocale &locale) const {
    // Only the language is compared, so any English locale matches whatever its territory.
    for (const QLocale &supported : supportedLocales()) {
        if (supported.language() == locale.language())
            return true;
    }
    return false;
}

S &AppLocalizationDelegate::load(const QLocale &locale) const {
    return S::load(locale);
}

bool AppLocalizationDelegate::shouldReload(const AppLocalizationDelegate &) const {
    return false;
}
