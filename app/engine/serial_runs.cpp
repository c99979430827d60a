#include "engine/serial_runs.h"

#include "platform/background_task.h"

#include <QCoroSignal>

std::shared_ptr<SerialRuns> SerialRuns::create(Job job, QString what) {
    return std::shared_ptr<SerialRuns>(new SerialRuns(std::move(job), std::move(what)));
}

SerialRuns::SerialRuns(Job job, QString what) : m_job(std::move(job)), m_what(std::move(what)) {}

QCoro::Task<void> SerialRuns::request() {
    // Outlives its owner while a run or a waiting request still needs it.
    const std::shared_ptr<SerialRuns> keep = shared_from_this();
    const quint64 ticket = ++m_requested;
    if (m_running) {
        while (m_covered < ticket)
            co_await qCoro(this, &SerialRuns::runFinished);
        co_return;
    }
    m_running = true;
    while (m_covered < m_requested) {
        // Everything requested up to here is stored already: this run covers it.
        const quint64 covers = m_requested;
        ++m_runs;
        try {
            co_await m_job();
        } catch (const std::exception &e) {
            // A failed run still ends its turn: the requests after it must not wait for good.
            BackgroundTask::logFailure(m_what, QString::fromUtf8(e.what()));
        } catch (...) {
            BackgroundTask::logFailure(m_what, QStringLiteral("unknown error"));
        }
        m_covered = covers;
        emit runFinished();
    }
    m_running = false;
}
