#pragma once

#include <QCoroTask>
#include <QString>

#include <utility>

namespace BackgroundTask {

/// Logs the failure of a task nobody waits for: QCoro would drop it silently.
void logFailure(const QString &what, const QString &error);

template <typename T> QCoro::Task<void> guarded(QCoro::Task<T> task, QString what) {
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        logFailure(what, QString::fromUtf8(e.what()));
    } catch (...) {
        logFailure(what, QStringLiteral("unknown error"));
    }
}

/// Lets a started task run on without waiting for it; its failure is logged.
template <typename T> void start(QCoro::Task<T> task, const QString &what) {
    // The wrapper is eager and owns the task; discarding it keeps both running.
    auto wrapper = guarded(std::move(task), what);
    Q_UNUSED(wrapper);
}

} // namespace BackgroundTask
