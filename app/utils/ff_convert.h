#pragma once

#include <QMetaType>
#include <QVariant>

#include <functional>

/// The fallback converter of asT for types that have no conversion rule of their own.
class FFConvert {
public:
    /// Converts value towards the target type; asT checks that the result has that type.
    using Converter = std::function<QVariant(const QVariant &value, QMetaType target)>;

    /// Replaceable, e.g. to teach asT a record type. Starts as defaultConvert.
    static Converter convert;

    /// Absent for an absent value; otherwise the value's text form decoded as JSON (an object
    /// becomes a QVariantMap, an array a QVariantList, a number a double). Throws
    /// std::invalid_argument when the text is not JSON. The target is not consulted.
    static QVariant defaultConvert(const QVariant &value, QMetaType target);
};
