#pragma once

#include "shell/localisation/message_lookup.h"

#include <QHash>
#include <QString>

#include <functional>

/// The process-wide message lookup: one catalogue per locale name. It exists once the first
/// catalogue has been initialised; until then every text falls back to its built-in default.
class CompositeMessageLookup {
public:
    /// Finds the catalogue of a locale name, or null. Catalogues are built in and live for the
    /// run, so plain pointers are kept.
    using CatalogueFinder = std::function<const MessageLookup *(const QString &localeName)>;

    /// The process-wide lookup, or null before the first initializeMessages.
    static CompositeMessageLookup *instance();
    /// Creates the process-wide lookup when it does not exist yet.
    static CompositeMessageLookup &ensureInstance();

    /// The locale name texts are looked up for; empty means the system locale.
    static QString defaultLocale();
    static void setDefaultLocale(const QString &localeName);

    bool localeExists(const QString &localeName) const;
    /// Adds the catalogue that findLocale gives for the canonical form of localeName, under
    /// both names. Does nothing when localeName is already known or no catalogue is found.
    void addLocale(const QString &localeName, const CatalogueFinder &findLocale);

    /// The catalogue serving localeName (the name, its canonical form or its language), or null.
    const MessageLookup *catalogueFor(const QString &localeName) const;
    /// The text of key for localeName, or ifAbsent when no catalogue serves the locale or the
    /// catalogue lacks the key.
    QString lookupMessage(const QString &key, const QString &localeName,
                          const QString &ifAbsent) const;

private:
    QHash<QString, const MessageLookup *> m_availableMessages;
};
