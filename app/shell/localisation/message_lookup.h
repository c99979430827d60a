#pragma once

#include <QMap>
#include <QString>

#include <optional>

/// The message catalogue of the locale "en". Its texts are Chinese (with a few English words):
/// English is the one locale the application supports, so every user sees these texts.
/// Every message is a fixed text without parameters.
class MessageLookup {
public:
    /// The catalogue, built on first use and kept for the run.
    static const MessageLookup &instance();

    QString localeName() const { return QStringLiteral("en"); }
    /// Message key → text, keys in ascending code-unit order.
    const QMap<QString, QString> &messages() const { return m_messages; }
    std::optional<QString> lookup(const QString &key) const;

private:
    MessageLookup();

    QMap<QString, QString> m_messages;
};
