#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

/// Runs one job at a time. A request made while a run is under way is folded into one more run
/// after it, so the last run always starts after the last request; every request returns once a
/// run that started after it has finished.
class SerialRuns : public QObject, public std::enable_shared_from_this<SerialRuns> {
    Q_OBJECT
public:
    using Job = std::function<QCoro::Task<void>()>;

    /// `what` names the job in the log when a run fails.
    static std::shared_ptr<SerialRuns> create(Job job, QString what);

    QCoro::Task<void> request();

    /// Runs started so far (tests and logs).
    quint64 runs() const { return m_runs; }

private:
    /// Suspends a waiting request until the next run ends. A waiter whose coroutine is
    /// destroyed while it waits takes itself off the list, so it is never resumed.
    class RunEnd {
    public:
        explicit RunEnd(SerialRuns &runs) : m_runs(runs) {}
        // Moved only before it waits (the coroutine machinery passes it on by value).
        RunEnd(RunEnd &&other) noexcept : m_runs(other.m_runs) {}
        RunEnd &operator=(RunEnd &&) = delete;
        ~RunEnd();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const noexcept {}

    private:
        friend class SerialRuns;
        SerialRuns &m_runs;
        std::coroutine_handle<> m_waiting;
    };

    SerialRuns(Job job, QString what);
    /// Resumes the requests that waited for the run that just ended, after the current step.
    void wakeWaiters();

    Job m_job;
    QString m_what;
    quint64 m_requested = 0;
    quint64 m_covered = 0;
    quint64 m_runs = 0;
    bool m_running = false;
    std::vector<RunEnd *> m_waiters;
};
