/*
 * Runs a child program with its standard input on the null device and gathers how it ended into a
 * ChildOutcome. runChild awaits the child on the event loop; runChildBlocking holds the calling
 * thread. Both wait up to timeoutMs for the start, then up to timeoutMs again for the end. They
 * hand the finished or overdue process to collect, which kills an overdue child and reads whatever
 * output it left.
 */
#include "plugin/src/child_process.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QProcess>

#include <chrono>

#include <memory>

namespace {

// finished false means the wait ran out: the child is killed and given up to a second to be
// reaped, exitCode stays -1 and timedOut marks the case.
ChildOutcome collect(QProcess &process, bool finished) {
    ChildOutcome outcome;
    outcome.started = true;
    if (!finished) {
        outcome.timedOut = true;
        outcome.errorText = "timed out";
        process.kill();
        process.waitForFinished(1000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        outcome.exitCode = process.exitCode();
    } else {
        outcome.errorText = process.errorString();
    }
    outcome.standardOutput = process.readAllStandardOutput();
    outcome.standardError = process.readAllStandardError();
    return outcome;
}

} // namespace

QCoro::Task<ChildOutcome> runChild(QString program, QStringList arguments, int timeoutMs) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    // Not QCoro's start(): it waits for "started" alone, so a program that cannot be run (not
    // executable, missing) would hold the caller for its whole timeout.
    bool started = false;
    QObject::connect(process.get(), &QProcess::started, [&started] { started = true; });
    process->start();
    const QDeadlineTimer startDeadline(timeoutMs);
    // The loop wakes on each state change, and stateChanged fires for Running as well as for
    // NotRunning after a failed start, so a program that cannot run ends the wait at once rather
    // than at the deadline.
    while (!started && process->state() == QProcess::Starting && !startDeadline.hasExpired()) {
        co_await qCoro(process.get(), &QProcess::stateChanged,
                       std::chrono::milliseconds(startDeadline.remainingTime()));
    }
    started = started || process->state() == QProcess::Running;
    if (!started) {
        ChildOutcome outcome;
        outcome.errorText = process->errorString();
        co_return outcome;
    }
    const bool finished = co_await qCoro(*process).waitForFinished(timeoutMs);
    co_return collect(*process, finished);
}

ChildOutcome runChildBlocking(const QString &program, const QStringList &arguments, int timeoutMs) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(timeoutMs)) {
        ChildOutcome outcome;
        outcome.errorText = process.errorString();
        return outcome;
    }
    return collect(process, process.waitForFinished(timeoutMs));
}
