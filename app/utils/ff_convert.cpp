#include "utils/ff_convert.h"

#include "utils/plain_value.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <stdexcept>

FFConvert::Converter FFConvert::convert = &FFConvert::defaultConvert;

QVariant FFConvert::defaultConvert(const QVariant &value, QMetaType) {
    if (PlainValue::isAbsent(value))
        return {};
    const QString text = PlainValue::textForm(value);
    // Qt only parses objects and arrays at the top; a one-element array lets scalars through.
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        throw std::invalid_argument("not JSON: " + text.toStdString());
    return document.array().first().toVariant();
}
