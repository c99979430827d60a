/*
 * Turns one traffic sample object into a TrafficInfo. Each of "up" and "down" goes through
 * decimal(), which renders a string or number as text and parses it as a base-10 integer; anything
 * else gives 0.
 */
#include "engine/traffic_info.h"

#include <QJsonValue>

namespace {
qint64 decimal(const QJsonValue &value) {
    QString text;
    if (value.isString()) {
        text = value.toString();
    } else if (value.isDouble()) {
        const double number = value.toDouble();
        // JSON numbers are doubles here; an integral one is written without a fraction.
        text = number == double(qint64(number)) ? QString::number(qint64(number))
                                                : QString::number(number);
    } else {
        return 0;
    }
    bool ok = false;
    // A fractional number arrives here as text such as "12.5", which fails the parse, so it yields
    // 0 rather than a truncated 12.
    const qint64 parsed = text.toLongLong(&ok, 10);
    return ok ? parsed : 0;
}
} // namespace

TrafficInfo TrafficInfo::fromMap(const QJsonObject &map) {
    return TrafficInfo{decimal(map.value(u"up")), decimal(map.value(u"down"))};
}
