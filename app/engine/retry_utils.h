#pragma once

#include "platform/custom_debug_print.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace RetryUtils {

/// Newest run per key. A run id rather than a start time: two runs in the same millisecond
/// must still tell which one is newer.
QHash<QString, quint64> &retries();
quint64 nextRunId();
/// One wait unit; the waits are unit × attempt × 2^attempt (2 and 8 units).
std::chrono::milliseconds &waitUnit();
/// "failed to run <key> for <n> time(s)"; concatenated, since keys hold "%2F" and the like.
QString failedLine(const QString &key, int attempt);
/// Waits at least `duration`. QCoro::sleepFor uses a coarse timer, which may fire up to 5%
/// early; the retry waits are promised in full.
QCoro::Task<> waitAtLeast(std::chrono::milliseconds duration);

} // namespace RetryUtils

/// Runs action up to three times, waiting 2 s after the first and 8 s after the second
/// failure. A newer run under the same key makes this one give up at its next failure.
/// Yields the action's result, or nothing when it gave up.
template <typename T>
QCoro::Task<std::optional<T>> retry(QString key, std::function<QCoro::Task<T>()> action) {
    using RetryUtils::failedLine;
    const quint64 runId = RetryUtils::nextRunId();
    RetryUtils::retries().insert(key, runId);
    for (int attempt = 1;; ++attempt) {
        QString error;
        try {
            T result = co_await action();
            customDebugPrint(QStringLiteral("manage to run ") + key + QStringLiteral(" for ") +
                             QString::number(attempt) + QStringLiteral(" time(s)"));
            co_return std::optional<T>(std::move(result));
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        customDebugPrint(error);
        if (RetryUtils::retries().value(key) != runId) {
            customDebugPrint(failedLine(key, attempt) +
                             QStringLiteral(", and canceled by new retries"));
            co_return std::nullopt;
        }
        if (attempt == 3) {
            customDebugPrint(failedLine(key, attempt) + QStringLiteral(", last time"));
            co_return std::nullopt;
        }
        customDebugPrint(failedLine(key, attempt) + QStringLiteral(", retrying"));
        co_await RetryUtils::waitAtLeast(RetryUtils::waitUnit() * (attempt * (1 << attempt)));
    }
}
