/*
 * Converts one delay-service result between JSON and DelayModel. An absent member and a JSON null
 * both count as no value, and a member of the wrong type throws.
 */
#include "engine/delay_model.h"

namespace {
std::optional<QString> optionalText(const QJsonObject &json, const char *key) {
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw std::invalid_argument(std::string("DelayModel: \"") + key + "\" is not a text");
    return value.toString();
}

QString numberText(double value) {
    // Whole values print without a fraction: 120.0 gives "120", 12.5 gives "12.5".
    if (value == double(qint64(value)))
        return QString::number(qint64(value));
    return QString::number(value);
}
} // namespace

DelayModel DelayModel::fromJson(const QJsonObject &json) {
    DelayModel model;
    model.proxy = optionalText(json, "proxy");
    model.status = optionalText(json, "status");
    const QJsonValue delay = json.value(QLatin1String("delay"));
    if (!delay.isUndefined() && !delay.isNull()) {
        // All JSON numbers are doubles in QJsonValue, so an integer delay such as 85 passes this
        // check.
        if (!delay.isDouble())
            throw std::invalid_argument("DelayModel: \"delay\" is not a number");
        model.delay = delay.toDouble();
    }
    return model;
}

QJsonObject DelayModel::toJson() const {
    QJsonObject json;
    // Every member is written, absent ones as null, which fromJson reads back as absent.
    json.insert(QStringLiteral("proxy"), proxy ? QJsonValue(*proxy) : QJsonValue());
    json.insert(QStringLiteral("status"), status ? QJsonValue(*status) : QJsonValue());
    json.insert(QStringLiteral("delay"), delay ? QJsonValue(*delay) : QJsonValue());
    return json;
}

QString DelayModel::toString() const {
    const QString null = QStringLiteral("null");
    return QStringLiteral("DelayModel{proxy: ") + proxy.value_or(null) +
           QStringLiteral(", status: ") + status.value_or(null) + QStringLiteral(", delay: ") +
           (delay ? numberText(*delay) : null) + u'}';
}
