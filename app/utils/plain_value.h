#pragma once

#include <QString>
#include <QVariant>

/// Helpers for the plain values that converted YAML and decoded JSON are made of: texts,
/// integers (qlonglong), reals, truth values, absent (an invalid QVariant or nullptr), lists
/// (QVariantList) and mappings (PlainMap, or QVariantMap from JSON).
class PlainValue {
public:
    static bool isAbsent(const QVariant &value);

    /// The text form: a text as it is, an integer in decimal, a real as the shortest text that
    /// reads back the same with ".0" on whole numbers ("1.0"), a truth value as "true" or
    /// "false", absent as "null", lists and mappings as their JSON text.
    static QString textForm(const QVariant &value);

    /// Compact JSON text. Mappings keep their key order; reals that JSON cannot express (NaN,
    /// infinities) and absent values are written as null.
    static QString toJsonText(const QVariant &value);
};
