#pragma once

#include "utils/ff_convert.h"
#include "utils/plain_value.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace AsTDetail {
/// A decimal integer with optional sign and surrounding blanks; nothing otherwise or on overflow.
std::optional<qlonglong> parseInteger(const QString &text);
/// A real number (also "NaN", "Infinity"); throws std::invalid_argument when unparsable.
double parseReal(const QString &text);
/// Writes the developer-log entry of a failed conversion: "asT<type>", the error, the stack.
void logFailure(const char *typeName, const QString &error);
} // namespace AsTDetail

/// Lenient conversion of a decoded value to T, for reading records from loosely typed files.
/// A value that is already a T is taken as it is; an absent value gives defaultValue. Otherwise
/// the value's text form s is read: text → s; integer → s as a decimal integer, or nothing (not
/// the default) when it is none; real → s parsed; truth value → s == "1" for "0"/"1", else
/// s == "true"; any other T → FFConvert::convert. Any error on that way (also a result that is
/// not a T) is logged and gives defaultValue.
template <typename T>
std::optional<T> asT(const QVariant &value, std::optional<T> defaultValue = std::nullopt) {
    const QMetaType target = QMetaType::fromType<T>();
    if (value.metaType() == target)
        return value.value<T>();
    if (PlainValue::isAbsent(value))
        return defaultValue;
    try {
        const QString text = PlainValue::textForm(value);
        if constexpr (std::is_same_v<T, QString>) {
            return text;
        } else if constexpr (std::is_same_v<T, bool>) {
            if (text == u"0" || text == u"1")
                return text == u"1";
            return text == u"true";
        } else if constexpr (std::is_integral_v<T>) {
            const auto number = AsTDetail::parseInteger(text);
            if (!number || *number < qlonglong(std::numeric_limits<T>::min()) ||
                (*number > 0 && qulonglong(*number) > qulonglong(std::numeric_limits<T>::max())))
                return std::nullopt;
            return T(*number);
        } else if constexpr (std::is_floating_point_v<T>) {
            return T(AsTDetail::parseReal(text));
        } else {
            const QVariant converted = FFConvert::convert(value, target);
            if (converted.metaType() != target)
                throw std::invalid_argument(std::string("the converted value is not a ") +
                                            target.name());
            return converted.value<T>();
        }
    } catch (const std::exception &error) {
        AsTDetail::logFailure(target.name(), QString::fromStdString(error.what()));
    }
    return defaultValue;
}
