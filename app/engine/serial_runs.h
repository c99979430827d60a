#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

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

signals:
    /// A run finished (delivered queued to the requests waiting for it).
    void runFinished();

private:
    SerialRuns(Job job, QString what);

    Job m_job;
    QString m_what;
    quint64 m_requested = 0;
    quint64 m_covered = 0;
    quint64 m_runs = 0;
    bool m_running = false;
};
