/*
 * Keeps key-value pairs in one list and finds keys by scanning it from the front, so keys() and
 * iteration follow first-insertion order.
 */
#include "utils/plain_map.h"

#include <algorithm>

PlainMap::PlainMap(std::initializer_list<Entry> entries) {
    for (const Entry &entry : entries)
        insert(entry.first, entry.second);
}

// Replacing in place keeps a key's first position: inserting a, b, then a again leaves keys a, b
// with the second value of a.
void PlainMap::insert(const QString &key, const QVariant &value) {
    for (Entry &entry : m_entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    m_entries.append({key, value});
}

bool PlainMap::contains(const QString &key) const {
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [&key](const Entry &entry) { return entry.first == key; });
}

QVariant PlainMap::value(const QString &key) const {
    for (const Entry &entry : m_entries) {
        if (entry.first == key)
            return entry.second;
    }
    return {};
}

QStringList PlainMap::keys() const {
    QStringList result;
    result.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        result.append(entry.first);
    return result;
}
