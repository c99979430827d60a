/*
 * Reads what a subscription server reports in its reply headers into SubscriptionInfo, stores that
 * record as JSON and back, and formats byte counts for display. Header parsing and JSON reading
 * both go through readCount, so a count passes or fails by the same rules wherever it comes from,
 * and both cap expiry stamps at kLatestExpire. takeHeaderFields lets a fresh header reading
 * replace a saved record while keeping the time of the last fetch.
 */
#include "clash/subscription_info.h"

#include <QJsonValue>
#include <QUrl>

#include <cmath>
#include <limits>

namespace {
// 9999-12-31: later expiry stamps are taken as unreadable, not as a date.
constexpr qint64 kLatestExpire = 253402300799LL;

// The '-' check comes first so negative text reaches neither conversion.
std::optional<quint64> readCount(const QByteArray &text) {
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('-'))
        return std::nullopt;
    bool ok = false;
    const quint64 whole = trimmed.toULongLong(&ok, 10);
    if (ok)
        return whole;
    // Some servers write byte counts as floating point ("1.5e10").
    const double number = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(number) || number < 0 ||
        number >= double(std::numeric_limits<quint64>::max()))
        return std::nullopt;
    return quint64(number);
}

QString withoutYamlEnding(QString name) {
    for (const QString ending : {QStringLiteral(".yaml"), QStringLiteral(".yml")}) {
        // The size check keeps a name that is only ".yaml" as it is instead of emptying it;
        // "List.YML" gives "List".
        if (name.endsWith(ending, Qt::CaseInsensitive) && name.size() > ending.size())
            return name.chopped(ending.size());
    }
    return name;
}

QString unquoted(QByteArray text) {
    text = text.trimmed();
    if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
        text = text.mid(1, text.size() - 2);
    return QString::fromUtf8(text).trimmed();
}

std::optional<quint64> countMember(const QJsonObject &object, QStringView key) {
    const QJsonValue value = object.value(key);
    // Only strings are read because toJson writes every count as text; a JSON number here counts
    // as absent.
    if (!value.isString())
        return std::nullopt;
    return readCount(value.toString().toUtf8());
}
} // namespace

bool SubscriptionInfo::isEmpty() const {
    return !upload && !download && !total && !expire && !updateIntervalHours &&
           suggestedName.isEmpty() && !lastUpdate;
}

std::optional<quint64> SubscriptionInfo::used() const {
    if (!upload && !download)
        return std::nullopt;
    const quint64 up = upload.value_or(0);
    const quint64 down = download.value_or(0);
    // A missing side counts as 0, so upload absent and download 5 gives 5; a sum past the maximum
    // stays at the maximum.
    return up > std::numeric_limits<quint64>::max() - down ? std::numeric_limits<quint64>::max()
                                                           : up + down;
}

bool SubscriptionInfo::expiredAt(const QDateTime &now) const {
    // No known expiry is never expired; an expiry equal to now already is.
    return expire && *expire <= now.toSecsSinceEpoch();
}

void SubscriptionInfo::parseUserInfo(const QByteArray &value) {
    // "upload=1; download=2; total=3; expire=4", in any order, some servers use commas.
    QByteArray separated = value;
    // Both separators then split alike. Fields without '=' or with an unreadable number are
    // skipped, and a field the value lacks keeps its earlier value.
    separated.replace(',', ';');
    for (const QByteArray &field : separated.split(';')) {
        const qsizetype equals = field.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = field.left(equals).trimmed().toLower();
        const std::optional<quint64> number = readCount(field.mid(equals + 1));
        if (!number)
            continue;
        // Keys are lowercased, so "Upload=1" counts; a repeated key overwrites the earlier one; an
        // expire of 0 or past kLatestExpire is dropped.
        if (key == "upload")
            upload = number;
        else if (key == "download")
            download = number;
        else if (key == "total")
            total = number;
        else if (key == "expire" && *number > 0 && *number <= quint64(kLatestExpire))
            expire = qint64(*number);
    }
}

std::optional<int> SubscriptionInfo::parseUpdateInterval(const QByteArray &value) {
    // The cap is 24 * 366 = 8784 hours; 0 and unreadable text give nothing, so the int cast cannot
    // overflow.
    const std::optional<quint64> hours = readCount(value);
    // A year is the longest interval worth waiting for.
    if (!hours || *hours == 0 || *hours > 24 * 366)
        return std::nullopt;
    return int(*hours);
}

QString SubscriptionInfo::parseContentDisposition(const QByteArray &value) {
    QString plain;
    QString extended;
    for (const QByteArray &part : value.split(';')) {
        const qsizetype equals = part.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = part.left(equals).trimmed().toLower();
        const QByteArray text = part.mid(equals + 1).trimmed();
        if (key == "filename*") {
            // RFC 5987: charset'language'percent-encoded
            const qsizetype quote = text.indexOf('\'');
            const qsizetype second = quote < 0 ? -1 : text.indexOf('\'', quote + 1);
            // The charset must be utf-8 in any case; another charset leaves extended empty and the
            // plain filename is used. filename*=UTF-8''my%20list.yml gives "my list".
            if (second >= 0 && text.left(quote).toLower() == "utf-8")
                extended = QString::fromUtf8(QByteArray::fromPercentEncoding(text.mid(second + 1)))
                               .trimmed();
        } else if (key == "filename") {
            plain = unquoted(text);
        }
    }
    return withoutYamlEnding(extended.isEmpty() ? plain : extended);
}

SubscriptionInfo
SubscriptionInfo::fromHeaders(const QList<QPair<QByteArray, QByteArray>> &headers) {
    SubscriptionInfo info;
    for (const auto &[name, value] : headers) {
        const QByteArray key = name.trimmed().toLower();
        // A repeated interval or disposition header replaces the earlier value, while repeated
        // userinfo headers merge field by field.
        if (key == "subscription-userinfo")
            info.parseUserInfo(value);
        else if (key == "profile-update-interval")
            info.updateIntervalHours = parseUpdateInterval(value);
        else if (key == "content-disposition")
            info.suggestedName = parseContentDisposition(value);
    }
    return info;
}

void SubscriptionInfo::takeHeaderFields(const SubscriptionInfo &fresh) {
    // Kept aside because the assignment overwrites every field, lastUpdate included.
    const std::optional<QDateTime> kept = lastUpdate;
    *this = fresh;
    lastUpdate = kept;
}

QJsonObject SubscriptionInfo::toJson() const {
    QJsonObject object;
    const auto put = [&](const char *key, const std::optional<quint64> &number) {
        // Counts go out as decimal text because a JSON double loses digits above 2^53.
        if (number)
            object.insert(QLatin1String(key), QString::number(*number));
    };
    put("upload", upload);
    put("download", download);
    put("total", total);
    if (expire)
        object.insert(QStringLiteral("expire"), QString::number(*expire));
    if (updateIntervalHours)
        object.insert(QStringLiteral("updateIntervalHours"), *updateIntervalHours);
    if (!suggestedName.isEmpty())
        object.insert(QStringLiteral("suggestedName"), suggestedName);
    if (lastUpdate)
        object.insert(QStringLiteral("lastUpdate"),
                      QString::number(lastUpdate->toSecsSinceEpoch()));
    return object;
}

SubscriptionInfo SubscriptionInfo::fromJson(const QJsonObject &object) {
    SubscriptionInfo info;
    info.upload = countMember(object, u"upload");
    info.download = countMember(object, u"download");
    info.total = countMember(object, u"total");
    if (const auto expire = countMember(object, u"expire");
        expire && *expire > 0 && *expire <= quint64(kLatestExpire))
        info.expire = qint64(*expire);
    const int hours = object.value(u"updateIntervalHours").toInt(0);
    if (hours > 0)
        info.updateIntervalHours = hours;
    info.suggestedName = object.value(u"suggestedName").toString();
    // A lastUpdate of 0 is accepted, unlike expire.
    if (const auto stamp = countMember(object, u"lastUpdate");
        stamp && *stamp <= quint64(kLatestExpire))
        info.lastUpdate = QDateTime::fromSecsSinceEpoch(qint64(*stamp));
    return info;
}

QString SubscriptionInfo::formatBytes(quint64 bytes) {
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 6) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0)
        return QString::number(bytes) + QStringLiteral(" B");
    // Values of 100 or more and whole values get no decimal: 1536 gives "1.5 KB", 2048 gives "2
    // KB", 1023 gives "1023 B".
    const QString number = value >= 100 || value == std::floor(value)
                               ? QString::number(value, 'f', 0)
                               : QString::number(value, 'f', 1);
    return number + u' ' + QLatin1String(units[unit]);
}
