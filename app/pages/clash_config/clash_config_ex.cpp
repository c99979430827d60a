/*
 * Keeps two per-configuration settings as keys of a JSON object stored in the record's extension
 * text, and turns the compatibility flag into request options. extensionObject parses that text
 * and yields nothing unless it is a JSON object. The getters read values through textForm, so a
 * number and its string spelling compare alike. The setters rebuild the object, starting empty
 * when the text does not parse, and write it back in compact form. The load wrappers pass
 * loadOptions' result to the record's own loadConfig and fetchConfig.
 */
#include "pages/clash_config/clash_config_ex.h"

#include "platform/custom_debug_print.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {
std::optional<QJsonObject> extensionObject(const QString &extension) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(extension.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString textForm(const QJsonValue &value) {
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // An integral double such as 1.0 is written "1" so toInt accepts it; 1.5 becomes "1.5",
        // which toInt rejects.
        return number == double(qint64(number)) ? QString::number(qint64(number))
                                                : QString::number(number);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, arrays, objects and an absent key (undefined) all become "null", which no integer
    // parse accepts.
    return QStringLiteral("null");
}
} // namespace

bool ClashConfigEx::clashCompatible(const ClashConfig &config) {
    const std::optional<QJsonObject> object = extensionObject(config.extension);
    if (!object)
        return false;
    bool ok = false;
    // A JSON true becomes "true" and fails toInt, so a boolean flag reads as off; only the number
    // 1 or the text "1" turn it on.
    const int flag = textForm(object->value(u"clashCompatible")).toInt(&ok, 10);
    return ok && flag == 1;
}

void ClashConfigEx::setClashCompatible(ClashConfig &config, bool value) {
    // An extension that is not a JSON object is replaced by one holding only this key, so its
    // earlier text is lost.
    QJsonObject object = extensionObject(config.extension).value_or(QJsonObject());
    object.insert(QStringLiteral("clashCompatible"), value ? 1 : 0);
    config.extension = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    customDebugPrint(QStringLiteral("extension:") + config.extension);
}

std::optional<int> ClashConfigEx::autoUpdateHours(const ClashConfig &config) {
    const std::optional<QJsonObject> object = extensionObject(config.extension);
    if (!object || !object->contains(u"autoUpdateHours"))
        return std::nullopt;
    bool ok = false;
    const int hours = textForm(object->value(u"autoUpdateHours")).toInt(&ok, 10);
    // Negative values are rejected here, just as the setter clamps them to 0 on write.
    if (!ok || hours < 0)
        return std::nullopt;
    return hours;
}

void ClashConfigEx::setAutoUpdateHours(ClashConfig &config, std::optional<int> hours) {
    QJsonObject object = extensionObject(config.extension).value_or(QJsonObject());
    if (hours)
        object.insert(QStringLiteral("autoUpdateHours"), std::max(0, *hours));
    else
        object.remove(QStringLiteral("autoUpdateHours"));
    config.extension = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<LoadOptions> ClashConfigEx::loadOptions(const ClashConfig &config) {
    if (!clashCompatible(config))
        return std::nullopt;
    LoadOptions clash;
    clash.headers.insert(QStringLiteral("User-Agent"), QStringLiteral("Clash"));
    return clash;
}

QCoro::Task<std::optional<QString>> ClashConfigEx::loadConfigEx(ClashConfigPtr config, bool ref) {
    // With the flag off, loadOptions is nullopt and the record loads with whatever default options
    // loadConfig applies.
    co_return co_await config->loadConfig(loadOptions(*config), ref);
}

QCoro::Task<std::optional<QString>> ClashConfigEx::fetchConfigEx(ClashConfigPtr config) {
    co_return co_await config->fetchConfig(loadOptions(*config));
}
