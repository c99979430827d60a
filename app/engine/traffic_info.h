#pragma once

#include <QJsonObject>
#include <QMetaType>

/// One "/traffic" sample of the core: bytes per second up and down.
struct TrafficInfo {
    qint64 up = 0;
    qint64 down = 0;

    /// Each member is written as text and parsed as a decimal integer; 0 when that fails
    /// (absent, null, a real number such as 12.5).
    static TrafficInfo fromMap(const QJsonObject &map);
};
Q_DECLARE_METATYPE(TrafficInfo)
