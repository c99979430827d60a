#pragma once

#include "utils/plain_map.h"

#include <QString>
#include <QStringList>

#include <optional>

/// Reads members of template node records with asT, strictly: a member without a result makes
/// the record fail with std::invalid_argument naming the key.
class RecordFields {
public:
    /// Text of key; defaultValue when missing or without value (nothing: the key is required).
    static QString text(const PlainMap &json, const QString &key,
                        const std::optional<QString> &defaultValue);
    static int integer(const PlainMap &json, const QString &key, int defaultValue);
    static bool truth(const PlainMap &json, const QString &key, bool defaultValue);
    /// Each present element of a list as text; an element that cannot be converted is logged
    /// and left out. Nothing when the value is not a list.
    static std::optional<QStringList> texts(const PlainMap &json, const QString &key);
};
