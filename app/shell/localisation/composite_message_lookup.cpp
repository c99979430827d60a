/*
 * Keeps a process-wide map from locale names to built-in catalogues and a process-wide default
 * locale name, both in function-local statics. addLocale registers a catalogue under the given and
 * the canonical name; lookupMessage resolves a name through LocaleNames::verified, then asks that
 * catalogue, falling back to the caller's default text.
 */
#include "shell/localisation/composite_message_lookup.h"

#include "shell/localisation/locale_names.h"

#include <memory>

namespace {

std::unique_ptr<CompositeMessageLookup> &processLookup() {
    // Stays null until ensureInstance, so instance() can report that no catalogue was set up.
    static std::unique_ptr<CompositeMessageLookup> lookup;
    return lookup;
}

QString &processDefaultLocale() {
    static QString localeName;
    return localeName;
}

} // namespace

CompositeMessageLookup *CompositeMessageLookup::instance() {
    return processLookup().get();
}

CompositeMessageLookup &CompositeMessageLookup::ensureInstance() {
    auto &lookup = processLookup();
    if (!lookup)
        lookup = std::make_unique<CompositeMessageLookup>();
    return *lookup;
}

QString CompositeMessageLookup::defaultLocale() {
    return processDefaultLocale();
}

void CompositeMessageLookup::setDefaultLocale(const QString &localeName) {
    processDefaultLocale() = localeName;
}

bool CompositeMessageLookup::localeExists(const QString &localeName) const {
    return m_availableMessages.contains(localeName);
}

void CompositeMessageLookup::addLocale(const QString &localeName,
                                       const CatalogueFinder &findLocale) {
    // Checked before the finder runs, so a second addLocale for a known name keeps the first
    // catalogue.
    if (localeExists(localeName))
        return;
    const QString canonical = LocaleNames::canonicalized(localeName);
    const MessageLookup *catalogue = findLocale(canonical);
    if (!catalogue)
        return;
    m_availableMessages.insert(localeName, catalogue);
    // For example "en-us" is stored under both "en-us" and "en_US".
    m_availableMessages.insert(canonical, catalogue);
}

const MessageLookup *CompositeMessageLookup::catalogueFor(const QString &localeName) const {
    const auto verified = LocaleNames::verified(
        localeName, [this](const QString &name) { return localeExists(name); });
    // Tries the name, its canonical form, then its language alone; "en_GB" thus falls back to a
    // catalogue stored under "en".
    return verified ? m_availableMessages.value(*verified) : nullptr;
}

QString CompositeMessageLookup::lookupMessage(const QString &key, const QString &localeName,
                                              const QString &ifAbsent) const {
    const MessageLookup *catalogue = catalogueFor(localeName);
    if (!catalogue)
        return ifAbsent;
    return catalogue->lookup(key).value_or(ifAbsent);
}
