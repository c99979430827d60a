#pragma once

#include <QJsonObject>
#include <QMetaType>

#include <chrono>

/// Totals of one "/connections" message and how long since the socket's connect began.
struct ConnectionInfo {
    qint64 downloadTotal = 0;
    qint64 uploadTotal = 0;
    std::chrono::milliseconds elapsed{0};

    /// Throws std::invalid_argument unless both totals are integers.
    static ConnectionInfo fromMap(const QJsonObject &map, std::chrono::milliseconds elapsed);
};
Q_DECLARE_METATYPE(ConnectionInfo)
