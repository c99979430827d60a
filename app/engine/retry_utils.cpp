/*
 * Holds the process-wide state behind retry(): the newest run id per key, a run counter and the
 * wait unit, plus the failure line and a precise timer wait.
 */
#include "engine/retry_utils.h"

#include <QTimer>

QHash<QString, quint64> &RetryUtils::retries() {
    static QHash<QString, quint64> map;
    return map;
}

quint64 RetryUtils::nextRunId() {
    static quint64 next = 0;
    // Pre-increment makes the first id 1, and ids only grow within the process.
    return ++next;
}

std::chrono::milliseconds &RetryUtils::waitUnit() {
    static std::chrono::milliseconds unit{1000};
    return unit;
}

QString RetryUtils::failedLine(const QString &key, int attempt) {
    return QStringLiteral("failed to run ") + key + QStringLiteral(" for ") +
           QString::number(attempt) + QStringLiteral(" time(s)");
}

QCoro::Task<> RetryUtils::waitAtLeast(std::chrono::milliseconds duration) {
    QTimer timer;
    // A precise timer keeps the wait from ending before duration has passed.
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}
