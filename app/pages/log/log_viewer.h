#pragma once

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

/// The log viewer's logic: reads the core's whole log file every 2 seconds and shows its lines
/// newest first; the title bar's button pauses and resumes the reading.
class LogViewer : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LogViewerController)
    /// The lines, last line of the file first.
    Q_PROPERTY(QStringList newestFirst READ newestFirst NOTIFY linesChanged)
    Q_PROPERTY(bool timerRunning READ timerRunning NOTIFY timerRunningChanged)

public:
    static constexpr int kPeriodMs = 2000;

    using PathProvider = std::function<QCoro::Task<QString>()>;
    /// Reads the engine's log file (ClashEngine::getLogFilePath) unless a provider is given.
    explicit LogViewer(QObject *parent = nullptr);
    explicit LogViewer(PathProvider logPath, QObject *parent = nullptr);
    ~LogViewer() override;

    /// The lines of the latest read, in file order.
    QStringList lines() const { return m_lines; }
    QStringList newestFirst() const;
    bool timerRunning() const { return m_timer != nullptr; }
    std::optional<QString> logPath() const { return m_logPath; }

    /// The page opened: one read, then a read every 2 seconds.
    Q_INVOKABLE void start();
    QCoro::Task<void> readLogs();
    void startTimer();
    /// Also called by the page when it goes away, so no read starts after it.
    Q_INVOKABLE void stopTimer();
    /// The title bar's button: starts the timer when there is none, stops it otherwise.
    Q_INVOKABLE void toggleTimer();

    /// The text split at LF, CR or CRLF, without the separators (no empty last line).
    static QStringList splitLines(QStringView text);
    /// The whole lines (ending in a line feed, or the last one) before the first line that is
    /// not valid UTF-8.
    static QByteArray validUtf8Lines(const QByteArray &bytes);

signals:
    void linesChanged();
    void timerRunningChanged();

private:
    PathProvider m_pathProvider;
    std::optional<QString> m_logPath;
    QStringList m_lines;
    std::unique_ptr<QTimer> m_timer;
};
