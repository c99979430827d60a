#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>
#include <utility>

/// A mapping from text keys to plain values that keeps its keys in insertion order — for a
/// converted YAML mapping that is document order, and for a record's JSON form the order the
/// record lists its members. QVariantMap would sort the keys. Nested mappings are stored as
/// QVariant::fromValue(PlainMap), lists as QVariantList. Lookups are linear: these maps hold
/// the few keys of one node or group.
class PlainMap {
public:
    using Entry = std::pair<QString, QVariant>;

    PlainMap() = default;
    PlainMap(std::initializer_list<Entry> entries);

    /// Sets the value of key; a key already present keeps its place (a later duplicate key of a
    /// YAML mapping replaces the value, as a parser's map would).
    void insert(const QString &key, const QVariant &value);
    bool contains(const QString &key) const;
    /// The value of key; an invalid QVariant when the key is missing.
    QVariant value(const QString &key) const;
    QStringList keys() const;
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    const QList<Entry> &entries() const { return m_entries; }
    QList<Entry>::const_iterator begin() const { return m_entries.cbegin(); }
    QList<Entry>::const_iterator end() const { return m_entries.cend(); }

    /// Equal when the same keys hold equal values in the same order.
    friend bool operator==(const PlainMap &, const PlainMap &) = default;

private:
    QList<Entry> m_entries;
};

Q_DECLARE_METATYPE(PlainMap)
