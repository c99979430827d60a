#include "pages/log/log_viewer.h"

#include "engine/clash_engine.h"
#include "platform/background_task.h"
#include "platform/custom_debug_print.h"

#include <QFile>
#include <QPointer>
#include <QStringDecoder>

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

QByteArray LogViewer::validUtf8Lines(const QByteArray &bytes) {
    qsizetype begin = 0;
    while (begin < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', begin);
        end = end < 0 ? bytes.size() : end + 1;
        if (!QByteArrayView(bytes).sliced(begin, end - begin).isValidUtf8()) {
            break;
        }
        begin = end;
    }
    return bytes.left(begin);
}

QStringList LogViewer::splitLines(QStringView text) {
    QStringList lines;
    qsizetype begin = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c == u'\n' || c == u'\r') {
            lines << text.mid(begin, i - begin).toString();
            if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n') {
                ++i;
            }
            begin = i + 1;
        }
    }
    if (begin < size) {
        lines << text.mid(begin).toString();
    }
    return lines;
}

QCoro::Task<void> LogViewer::readLogs() {
    QPointer<LogViewer> self(this);
    if (!m_logPath) {
        const QString path = co_await m_pathProvider();
        if (!self) {
            co_return;
        }
        m_logPath = path;
    }
    m_lines.clear();
    QFile file(*m_logPath);
    if (!file.open(QIODevice::ReadOnly)) {
        customDebugPrint(QStringLiteral("log: cannot open ") + *m_logPath + QStringLiteral(": ") +
                         file.errorString());
        emit linesChanged();
        co_return;
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        // The read stops at the malformed sequence: the lines before it are shown.
        customDebugPrint(QStringLiteral("log: not valid UTF-8: ") + *m_logPath);
        m_lines = splitLines(QString::fromUtf8(validUtf8Lines(bytes)));
        emit linesChanged();
        co_return;
    }
    m_lines = splitLines(text);
    emit linesChanged();
}

void LogViewer::startTimer() {
    if (m_timer) {
        return;
    }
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
