/*
 * Decides which built-in catalogue serves a locale name and registers it with the composite
 * lookup. availableCatalogue maps a name to a loader, and only "en" has one; LocaleNames::verified
 * tries the name, its canonical form and its language part in turn, so "en-gb" fails as "en-gb"
 * and "en_GB" and ends at "en".
 */
#include "shell/localisation/messages_all.h"

#include "shell/localisation/composite_message_lookup.h"
#include "shell/localisation/locale_names.h"
#include "shell/localisation/message_lookup.h"

namespace {

using CatalogueLoader = const MessageLookup *(*)();

// The available catalogues. They are built in, so loading one completes at once.
CatalogueLoader availableCatalogue(const QString &localeName) {
    if (localeName == QLatin1String("en"))
        return [] { return &MessageLookup::instance(); };
    return nullptr;
}

// The catalogue of exactly this name, or null.
const MessageLookup *findExact(const QString &localeName) {
    const CatalogueLoader load = availableCatalogue(localeName);
    return load ? load() : nullptr;
}

bool messagesExistFor(const QString &localeName) {
    return findExact(localeName) != nullptr;
}

const MessageLookup *findGeneratedMessagesFor(const QString &localeName) {
    const auto actual = LocaleNames::verified(localeName, messagesExistFor);
    return actual ? findExact(*actual) : nullptr;
}

} // namespace

bool initializeMessages(const QString &localeName) {
    const auto available = LocaleNames::verified(
        localeName, [](const QString &name) { return availableCatalogue(name) != nullptr; });
    // When no form matches, nothing is registered and the composite lookup stays as it was.
    if (!available)
        return false;
    availableCatalogue (*available)();
    CompositeMessageLookup::ensureInstance().addLocale(*available, findGeneratedMessagesFor);
    return true;
}
