/*
 * Turns plain values into text: textForm gives a value's display text and toJsonText its compact
 * JSON. Both test absence first, then match on the QVariant's meta type. textForm hands lists and
 * mappings to toJsonText, which recurses through their members and falls back to textForm for
 * texts and unknown types, quoting the result.
 */
#include "utils/plain_value.h"

#include "utils/plain_map.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>

#include <cmath>

namespace {

// One JSON scalar, written by Qt so escaping matches every other JSON text of the app.
QString jsonScalar(const QJsonValue &value) {
    // QJsonDocument writes only arrays and objects, so the scalar is wrapped in a one-element
    // array and the brackets are cut off: "a" becomes ["a"], and mid keeps "a" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString realText(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Shortest round-trip digits: 1.0 gives "1", which gets ".0" appended; 0.25 and 1e+20 already
    // hold a point or an exponent and stay as they are.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

bool isInteger(const QVariant &value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isReal(const QVariant &value) {
    const int id = value.metaType().id();
    return id == QMetaType::Double || id == QMetaType::Float;
}

} // namespace

bool PlainValue::isAbsent(const QVariant &value) {
    return !value.isValid() || value.metaType().id() == QMetaType::Nullptr;
}

QString PlainValue::textForm(const QVariant &value) {
    if (isAbsent(value))
        return QStringLiteral("null");
    if (value.metaType().id() == QMetaType::QString)
        return value.toString();
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (isReal(value))
        return realText(value.toDouble());
    if (value.metaType() == QMetaType::fromType<PlainMap>() ||
        value.metaType().id() == QMetaType::QVariantList ||
        value.metaType().id() == QMetaType::QVariantMap ||
        value.metaType().id() == QMetaType::QStringList)
        return toJsonText(value);
    // Integers and any other type end here as QVariant's own text; an integer prints in decimal.
    return value.toString();
}

QString PlainValue::toJsonText(const QVariant &value) {
    if (isAbsent(value))
        return QStringLiteral("null");
    if (value.metaType() == QMetaType::fromType<PlainMap>()) {
        QStringList members;
        for (const auto &[key, member] : value.value<PlainMap>())
            members.append(jsonScalar(key) + u':' + toJsonText(member));
        return u'{' + members.join(u',') + u'}';
    }
    // A QVariantMap iterates in sorted key order, unlike PlainMap's insertion order.
    if (value.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        QStringList members;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            members.append(jsonScalar(it.key()) + u':' + toJsonText(it.value()));
        return u'{' + members.join(u',') + u'}';
    }
    if (value.metaType().id() == QMetaType::QVariantList ||
        value.metaType().id() == QMetaType::QStringList) {
        QStringList elements;
        for (const QVariant &element : value.toList())
            elements.append(toJsonText(element));
        return u'[' + elements.join(u',') + u']';
    }
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (isInteger(value))
        return value.toString();
    if (isReal(value)) {
        const double real = value.toDouble();
        // Unlike textForm, which writes NaN or Infinity, JSON has no such numbers, so these become
        // null.
        return std::isfinite(real) ? realText(real) : QStringLiteral("null");
    }
    // Texts and any other type: the text form, quoted and escaped as a JSON string.
    return jsonScalar(QJsonValue(textForm(value)));
}
