/*
 * Keeps the newest lines of a log file for the page and reads new ones on a timer. readLogs
 * resolves the path once through the provider and moves the LogTail to a worker thread for one
 * advance. It takes the tail back with the step, and apply merges the step into m_lines, trimming
 * by line count and then by total characters. m_reading keeps reads from overlapping. A QPointer
 * lets a read that outlives the viewer end without touching it.
 */
#include "pages/log/log_viewer.h"

#include "engine/clash_engine.h"
#include "platform/background_task.h"
#include "platform/custom_debug_print.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

LogViewer::LogViewer(QObject *parent)
    : LogViewer([] { return ClashEngine::getLogFilePath(); }, parent) {}

LogViewer::LogViewer(PathProvider logPath, QObject *parent)
    : QObject(parent), m_pathProvider(std::move(logPath)) {}

LogViewer::~LogViewer() = default;

QStringList LogViewer::newestFirst() const {
    QStringList reversed = m_lines;
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

void LogViewer::start() {
    BackgroundTask::start(readLogs(), QStringLiteral("readLogs"));
    startTimer();
}

QCoro::Task<void> LogViewer::readLogs() {
    if (m_reading)
        co_return;
    // Checked after each co_await, because the viewer may be deleted while the coroutine is
    // suspended.
    QPointer<LogViewer> self(this);
    m_reading = true;
    // Cleared however the read ends, or no read would ever start again.
    struct ReadingFlag {
        QPointer<LogViewer> viewer;
        ~ReadingFlag() {
            if (viewer)
                viewer->m_reading = false;
        }
    } const reading{self};
    if (!m_logPath) {
        const QString path = co_await m_pathProvider();
        if (!self)
            co_return;
        m_logPath = path;
        // The tail is made only once, with the path, so later reads continue from its offset.
        m_tail = LogTail(path);
    }
    // The file is read off the window's thread; the tail travels there and back by value.
    QFuture<std::pair<LogTail, LogTail::Step>> future =
        QtConcurrent::run([tail = std::move(m_tail)]() mutable {
            LogTail::Step step = tail.advance();
            return std::pair{std::move(tail), std::move(step)};
        });
    std::pair<LogTail, LogTail::Step> result = co_await future;
    if (!self)
        co_return;
    m_tail = std::move(result.first);
    if (result.second.failed)
        customDebugPrint(QStringLiteral("log: cannot read all of ") + *m_logPath +
                         QStringLiteral(" (missing, or not valid UTF-8)"));
    apply(result.second);
}

void LogViewer::apply(const LogTail::Step &step) {
    // Decided before any trimming, so a restart that brings no lines still clears the view and
    // notifies.
    const bool changed = step.restarted || step.replacesLast || !step.lines.isEmpty();
    if (step.restarted) {
        m_lines.clear();
        m_keptChars = 0;
    } else if (step.replacesLast && !m_lines.isEmpty()) {
        m_keptChars -= m_lines.constLast().size();
        m_lines.removeLast();
    }
    for (const QString &line : step.lines)
        m_keptChars += line.size();
    m_lines += step.lines;
    // Lines beyond kMaxLines are counted off the front first. More are then dropped while the
    // characters exceed kMaxKeptChars, always keeping the newest line. Example: 5'010 lines give
    // drop = 10 before the character check.
    qsizetype drop = std::max<qsizetype>(0, m_lines.size() - kMaxLines);
    for (qsizetype i = 0; i < drop; ++i)
        m_keptChars -= m_lines.at(i).size();
    while (m_keptChars > kMaxKeptChars && drop < m_lines.size() - 1)
        m_keptChars -= m_lines.at(drop++).size();
    if (drop > 0)
        m_lines.remove(0, drop);
    if (changed)
        emit linesChanged();
}

void LogViewer::startTimer() {
    if (m_timer) {
        return;
    }
    // The timer's existence is the running state: stopping deletes it, so resuming makes a new
    // timer whose first timeout comes after a full period.
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(kPeriodMs);
    connect(m_timer.get(), &QTimer::timeout, this,
            [this] { BackgroundTask::start(readLogs(), QStringLiteral("readLogs")); });
    m_timer->start();
    emit timerRunningChanged();
}

void LogViewer::stopTimer() {
    if (!m_timer) {
        return;
    }
    m_timer.reset();
    emit timerRunningChanged();
}

void LogViewer::toggleTimer() {
    if (m_timer) {
        stopTimer();
    } else {
        startTimer();
    }
}
