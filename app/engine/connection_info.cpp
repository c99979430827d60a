/*
 * Turns the core's "/connections" JSON into ConnectionInfo, ConnectionEntry and ConnectionList
 * values. ConnectionList::fromJson parses the message and reads its totals. It builds one
 * ConnectionEntry for each element that has an id, through ConnectionEntry::fromMap, and sorts
 * them with listedBefore. fromMap relies on ruleText, chainText, parseStart and the helpers in the
 * anonymous namespaces. A message that is no object, or totals that are not integers, throw
 * std::invalid_argument; loose counts and unreadable times fall back to 0 instead.
 */
#include "engine/connection_info.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {
qint64 integer(const QJsonValue &value, const char *key) {
    const double number = value.toDouble();
    if (!value.isDouble() || std::floor(number) != number)
        throw std::invalid_argument(std::string("connections: \"") + key + "\" is not an integer");
    return qint64(number);
}
} // namespace

// A missing total yields an undefined value, which integer rejects, so the whole call throws.
ConnectionInfo ConnectionInfo::fromMap(const QJsonObject &map, std::chrono::milliseconds elapsed) {
    return ConnectionInfo{integer(map.value(u"downloadTotal"), "downloadTotal"),
                          integer(map.value(u"uploadTotal"), "uploadTotal"), elapsed};
}

namespace {
// The controller's rule type names and the configuration's words for them.
struct ConnectionRuleName {
    QStringView controller;
    QStringView document;
};
// Matched case-insensitively in ruleText; a type not listed here is shown as the controller sent
// it.
constexpr ConnectionRuleName kConnectionRuleNames[] = {
    {u"Domain", u"DOMAIN"},
    {u"DomainSuffix", u"DOMAIN-SUFFIX"},
    {u"DomainKeyword", u"DOMAIN-KEYWORD"},
    {u"DomainRegex", u"DOMAIN-REGEX"},
    {u"GeoIP", u"GEOIP"},
    {u"GeoSite", u"GEOSITE"},
    {u"IPCIDR", u"IP-CIDR"},
    {u"IPCIDR6", u"IP-CIDR6"},
    {u"SrcIPCIDR", u"SRC-IP-CIDR"},
    {u"SrcPort", u"SRC-PORT"},
    {u"DstPort", u"DST-PORT"},
    {u"InPort", u"IN-PORT"},
    {u"ProcessName", u"PROCESS-NAME"},
    {u"ProcessPath", u"PROCESS-PATH"},
    {u"RuleSet", u"RULE-SET"},
    {u"Network", u"NETWORK"},
    {u"SubRules", u"SUB-RULE"},
    {u"Match", u"MATCH"},
};

/// The number made of `count` digits at `at`, or -1 when one of them is no digit.
int connectionStartDigits(QStringView text, qsizetype at, int count) {
    // Bounds are checked first, so callers may probe past the end of a short string and simply get
    // -1.
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

/// Days from 1970-01-01 to the civil date (proleptic Gregorian).
qint64 connectionStartDays(int year, int month, int day) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day is always the last day of the shifted year.
    year -= month <= 2 ? 1 : 0;
    // Floor division for negative years; each 400-year era holds 146097 days.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    // March is month 0 of the shifted year, and (153*m+2)/5 gives the days before month m: January
    // (m=10) gives 306.
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Check for 1970-01-01: the year becomes 1969, era 4, yearOfEra 369, dayOfYear 306 and
    // dayOfEra 135080, so 4*146097+135080-719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// Empty when the key is missing or holds neither a number nor a string.
QString connectionText(const QJsonObject &map, QStringView key) {
    const QJsonValue value = map.value(key);
    // Ports come as text, though some cores send numbers.
    return value.isDouble() ? QString::number(value.toInteger()) : value.toString();
}

qint64 connectionCount(const QJsonValue &value) {
    // Negative numbers clamp to 0. A string is parsed as a decimal integer, and unreadable,
    // missing or other values give 0.
    return value.isDouble() ? std::max<qint64>(0, value.toInteger())
                            : value.toString().toLongLong();
}
} // namespace

QString ConnectionEntry::ruleText(const QString &type, const QString &payload) {
    // Unknown types pass through unchanged, and an empty payload adds no brackets: ("match", "")
    // becomes "MATCH".
    QString name = type;
    for (const ConnectionRuleName &known : kConnectionRuleNames)
        if (type.compare(known.controller, Qt::CaseInsensitive) == 0) {
            name = known.document.toString();
            break;
        }
    if (payload.isEmpty())
        return name;
    return name + u'(' + payload + u')';
}

QString ConnectionEntry::chainText(const QJsonArray &chains) {
    QString text;
    // Walks the array from its last element to its first. An empty array yields an empty string,
    // and a non-string element adds an empty name.
    for (qsizetype i = chains.size() - 1; i >= 0; --i) {
        if (!text.isEmpty())
            text += QStringLiteral(" \u2192 ");
        text += chains.at(i).toString();
    }
    return text;
}

qint64 ConnectionEntry::parseStart(QStringView text) {
    // The core's own form is read by hand: QDateTime would cost more than the rest of a row.
    const int year = connectionStartDigits(text, 0, 4);
    const int month = connectionStartDigits(text, 5, 2);
    const int day = connectionStartDigits(text, 8, 2);
    const int hour = connectionStartDigits(text, 11, 2);
    const int minute = connectionStartDigits(text, 14, 2);
    const int second = connectionStartDigits(text, 17, 2);
    // The order of these tests matters. A text shorter than 19 characters makes one of the digit
    // reads return -1, so the function returns before text[4] or the other separators are indexed.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60 || text[4] != u'-' ||
        text[7] != u'-' || (text[10] != u'T' && text[10] != u't' && text[10] != u' ') ||
        text[13] != u':' || text[16] != u':')
        return 0;
    qsizetype at = 19;
    int millis = 0;
    // The fraction digits are scaled by 100, 10, 1 and then 0, so ".5" is 500 ms and any digit
    // after the third is read but adds nothing.
    if (at < text.size() && text[at] == u'.') {
        ++at;
        int scale = 100;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
            millis += scale * (text[at].unicode() - u'0');
            scale /= 10;
            ++at;
        }
    }
    qint64 offsetSeconds = 0;
    // Only "Z" or a "±hh:mm" offset that ends the text is accepted; a time with no zone, or with
    // trailing text, returns 0.
    if (at == text.size() - 1 && (text[at] == u'Z' || text[at] == u'z')) {
        offsetSeconds = 0;
    } else if (at + 6 == text.size() && (text[at] == u'+' || text[at] == u'-') &&
               text[at + 3] == u':') {
        const int offsetHours = connectionStartDigits(text, at + 1, 2);
        const int offsetMinutes = connectionStartDigits(text, at + 4, 2);
        if (offsetHours < 0 || offsetMinutes < 0)
            return 0;
        // A "+08:00" suffix means local time runs ahead of UTC, so its 28800 seconds are
        // subtracted below.
        offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60 * (text[at] == u'-' ? -1 : 1);
    } else {
        return 0;
    }
    // Example: "1970-01-01T00:00:01.5+01:00" gives 0 days, 1 second and an offset of 3600, so
    // seconds is -3599 and the result is -3599000 + 500 = -3598500.
    const qint64 seconds = connectionStartDays(year, month, day) * 86400 + hour * 3600 +
                           minute * 60 + second - offsetSeconds;
    return seconds * 1000 + millis;
}

QString ConnectionEntry::durationText(qint64 ms) {
    // Negative durations show as "0:00". Without hours the minutes are unpadded and unbounded.
    // With hours they wrap at 60 and take two digits: 3723000 ms gives 1 hour, 62%60 = 2 minutes
    // and 3 seconds, "1:02:03".
    const qint64 seconds = std::max<qint64>(0, ms / 1000);
    const qint64 hours = seconds / 3600;
    const QString minutesAndSeconds = QStringLiteral("%1:%2")
                                          .arg(hours > 0 ? (seconds / 60) % 60 : seconds / 60,
                                               hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                          .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + u':' + minutesAndSeconds : minutesAndSeconds;
}

ConnectionEntry ConnectionEntry::fromMap(const QJsonObject &map) {
    ConnectionEntry entry;
    entry.id = map.value(u"id").toString();
    if (entry.id.isEmpty())
        throw std::invalid_argument("connections: an entry has no id");
    const QJsonObject metadata = map.value(u"metadata").toObject();
    QString host = metadata.value(u"host").toString();
    // Falls back to the IP when the host name is empty or absent.
    if (host.isEmpty())
        host = metadata.value(u"destinationIP").toString();
    // An IPv6 address takes brackets before its port.
    if (host.contains(u':'))
        host = u'[' + host + u']';
    const QString port = connectionText(metadata, u"destinationPort");
    // Example: destinationIP "::1" with port 443 gives "[::1]:443"; with no port the address is
    // the host alone.
    entry.address = port.isEmpty() ? host : host + u':' + port;
    entry.network = metadata.value(u"network").toString();
    entry.rule = ruleText(map.value(u"rule").toString(), map.value(u"rulePayload").toString());
    entry.chain = chainText(map.value(u"chains").toArray());
    entry.upload = connectionCount(map.value(u"upload"));
    entry.download = connectionCount(map.value(u"download"));
    entry.startMs = parseStart(map.value(u"start").toString());
    return entry;
}

ConnectionList ConnectionList::fromJson(const QByteArray &json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Anything that does not parse to a JSON object throws, carrying the parser's error text.
    if (!document.isObject())
        throw std::invalid_argument("connections: the message is no JSON object (" +
                                    error.errorString().toStdString() + ")");
    const QJsonObject map = document.object();
    ConnectionList list;
    list.downloadTotal = connectionCount(map.value(u"downloadTotal"));
    list.uploadTotal = connectionCount(map.value(u"uploadTotal"));
    const QJsonArray connections = map.value(u"connections").toArray();
    list.connections.reserve(size_t(connections.size()));
    for (const QJsonValue &value : connections) {
        const QJsonObject element = value.toObject();
        // Filtered here, so fromMap's throw for a missing id never aborts the whole list. A
        // non-object element becomes an empty object and is dropped the same way.
        if (element.value(u"id").toString().isEmpty())
            continue;
        list.connections.push_back(ConnectionEntry::fromMap(element));
    }
    // listedBefore puts newer entries first and breaks ties by id, so entries with equal or
    // unknown (0) start times still come out in a repeatable order.
    std::sort(list.connections.begin(), list.connections.end(), ConnectionEntry::listedBefore);
    return list;
}
