/*
 * Reads typed members from a record mapping through asT. A conversion without a result becomes a
 * std::invalid_argument whose text starts with the quoted key. text, integer and truth take a
 * default for a missing key. texts converts list elements one at a time and keeps going past one
 * that fails.
 */
#include "shell/template_node/record_fields.h"

#include "utils/as_t.h"
#include "utils/plain_value.h"
#include "utils/try_catch.h"

#include <stdexcept>

namespace {

// Message form: "port" is not an integer, followed by the value's text form, so the user sees what
// was actually written.
[[noreturn]] void fail(const QString &key, const QString &problem, const QVariant &value) {
    throw std::invalid_argument(QStringLiteral("\"%1\" %2: %3")
                                    .arg(key, problem, PlainValue::textForm(value))
                                    .toStdString());
}

} // namespace

QString RecordFields::text(const PlainMap &json, const QString &key,
                           const std::optional<QString> &defaultValue) {
    const QVariant value = json.value(key);
    const auto result = asT<QString>(value, defaultValue);
    // Reached when asT has no result, as for a missing key with no default. The message names only
    // the key, since there may be no value to show.
    if (!result) {
        throw std::invalid_argument(QStringLiteral("\"%1\" is required").arg(key).toStdString());
    }
    return *result;
}

int RecordFields::integer(const PlainMap &json, const QString &key, int defaultValue) {
    const QVariant value = json.value(key);
    const auto result = asT<int>(value, defaultValue);
    if (!result)
        fail(key, QStringLiteral("is not an integer"), value);
    return *result;
}

bool RecordFields::truth(const PlainMap &json, const QString &key, bool defaultValue) {
    const QVariant value = json.value(key);
    const auto result = asT<bool>(value, defaultValue);
    if (!result)
        fail(key, QStringLiteral("is not a truth value"), value);
    return *result;
}

std::optional<QStringList> RecordFields::texts(const PlainMap &json, const QString &key) {
    const QVariant value = json.value(key);
    // Both list meta types are accepted. A map, a scalar or a missing key all give nothing, and
    // each caller decides what nothing means.
    const int type = value.metaType().id();
    if (type != QMetaType::QVariantList && type != QMetaType::QStringList)
        return std::nullopt;
    QStringList result;
    for (const QVariant &element : value.toList()) {
        // Absent elements are dropped before conversion, so they never count as failed elements.
        if (PlainValue::isAbsent(element))
            continue;
        tryCatch([&] {
            const auto text = asT<QString>(element);
            if (!text)
                throw std::invalid_argument("a list element of \"" + key.toStdString() +
                                            "\" is not a text");
            result.append(*text);
        });
    }
    return result;
}
