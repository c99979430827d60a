#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

/// How a child program ended.
struct ChildOutcome {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; ///< -1 when it did not exit normally
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorText; ///< why it did not start or finish, for the log

    bool succeeded() const { return started && !timedOut && exitCode == 0; }
};

/// Runs a program with an argument vector (never through a shell) without blocking the event
/// loop. A child still running after timeoutMs is killed.
QCoro::Task<ChildOutcome> runChild(QString program, QStringList arguments, int timeoutMs);

/// The same, blocking the calling thread; for the moments when no event loop runs any more
/// (shutting down).
ChildOutcome runChildBlocking(const QString &program, const QStringList &arguments, int timeoutMs);
