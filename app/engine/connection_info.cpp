#include "engine/connection_info.h"

#include <QJsonValue>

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

ConnectionInfo ConnectionInfo::fromMap(const QJsonObject &map, std::chrono::milliseconds elapsed) {
    return ConnectionInfo{integer(map.value(u"downloadTotal"), "downloadTotal"),
                          integer(map.value(u"uploadTotal"), "uploadTotal"), elapsed};
}
