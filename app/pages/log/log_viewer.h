#pragma once

#include "pages/log/log_tail.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

/// The log viewer's logic: every 2 seconds reads what the core added to its log file (on a
/// worker thread) and shows the newest kMaxLines lines, newest first; the title bar's button
/// pauses and resumes the reading.
class LogViewer : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LogViewerController)
    /// The lines, last line of the file first.
    Q_PROPERTY(QStringList newestFirst READ newestFirst NOTIFY linesChanged)
    Q_PROPERTY(bool timerRunning READ timerRunning NOTIFY timerRunningChanged)

public:
    static constexpr int kPeriodMs = 2000;
    /// The most lines kept and shown; older ones are dropped.
    static constexpr qsizetype kMaxLines = 5000;
    /// The most characters kept, whatever the line count (a log of very long lines).
    static constexpr qsizetype kMaxKeptChars = 2 * 1024 * 1024;

    using PathProvider = std::function<QCoro::Task<QString>()>;
    /// Reads the engine's log file (ClashEngine::getLogFilePath) unless a provider is given.
    explicit LogViewer(QObject *parent = nullptr);
    explicit LogViewer(PathProvider logPath, QObject *parent = nullptr);
    ~LogViewer() override;

    /// The file's newest lines as of the latest read, in file order.
    QStringList lines() const { return m_lines; }
    QStringList newestFirst() const;
    bool timerRunning() const { return m_timer != nullptr; }
    std::optional<QString> logPath() const { return m_logPath; }

    /// The page opened: one read, then a read every 2 seconds.
    Q_INVOKABLE void start();
    /// Reads what is new in the file on a worker thread. While one read runs, another call
    /// returns at once: the running read brings what is new.
    QCoro::Task<void> readLogs();
    void startTimer();
    /// Also called by the page when it goes away, so no read starts after it.
    Q_INVOKABLE void stopTimer();
    /// The title bar's button: starts the timer when there is none, stops it otherwise.
    Q_INVOKABLE void toggleTimer();


signals:
    void linesChanged();
    void timerRunningChanged();

private:
    void apply(const LogTail::Step &step);

    PathProvider m_pathProvider;
    std::optional<QString> m_logPath;
    /// Where the reading stands; away on the worker while a read runs.
    LogTail m_tail;
    bool m_reading = false;
    QStringList m_lines;
    qsizetype m_keptChars = 0;
    std::unique_ptr<QTimer> m_timer;
};
