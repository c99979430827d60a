#pragma once

#include <QHash>
#include <QList>
#include <QString>

/// A text-keyed map that keeps insertion order; replacing a value keeps its place.
/// The configuration's lookup maps are listed in document order by the views.
template <typename V>
class OrderedMap {
public:
    void insert(const QString &key, V value) {
        auto it = m_index.constFind(key);
        if (it != m_index.constEnd()) {
            m_values[*it] = std::move(value);
            return;
        }
        m_index.insert(key, m_keys.size());
        m_keys.append(key);
        m_values.append(std::move(value));
    }

    /// The value under `key`, or a default-constructed one.
    V value(const QString &key) const {
        auto it = m_index.constFind(key);
        return it == m_index.constEnd() ? V{} : m_values[*it];
    }
    bool contains(const QString &key) const { return m_index.contains(key); }

    const QList<QString> &keys() const { return m_keys; }
    const QList<V> &values() const { return m_values; }
    qsizetype size() const { return m_keys.size(); }
    bool isEmpty() const { return m_keys.isEmpty(); }

    void clear() {
        m_index.clear();
        m_keys.clear();
        m_values.clear();
    }

private:
    QHash<QString, qsizetype> m_index;
    QList<QString> m_keys;
    QList<V> m_values;
};
