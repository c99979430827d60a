#include "engine/serial_runs.h"

#include "platform/background_task.h"

std::shared_ptr<SerialRuns> SerialRuns::create(Job job, QString what) {
    return std::shared_ptr<SerialRuns>(new SerialRuns(std::move(job), std::move(what)));
}

SerialRuns::SerialRuns(Job job, QString what) : m_job(std::move(job)), m_what(std::move(what)) {}

SerialRuns::RunEnd::~RunEnd() { std::erase(m_runs.m_waiters, this); }

void SerialRuns::RunEnd::await_suspend(std::coroutine_handle<> waiting) {
    m_waiting = waiting;
    m_runs.m_waiters.push_back(this);
}

void SerialRuns::wakeWaiters() {
    // Resumed from the event loop, not inside the run: a waiter may start the next request.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A resumed request that ends may drop the last owner of this object.
            const std::shared_ptr<SerialRuns> keep = shared_from_this();
            // Those waiting now, one at a time: a resumed one may end, wait again (joining at
            // the back) or destroy another waiter (which leaves the list). A request checks its
            // own turn when resumed, so waking one too many is harmless.
            for (std::size_t count = m_waiters.size(); count > 0 && !m_waiters.empty(); --count) {
                RunEnd *waiter = m_waiters.front();
                m_waiters.erase(m_waiters.begin());
                waiter->m_waiting.resume();
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> SerialRuns::request() {
    // Outlives its owner while a run or a waiting request still needs it.
    const std::shared_ptr<SerialRuns> keep = shared_from_this();
    const quint64 ticket = ++m_requested;
    if (m_running) {
        while (m_covered < ticket)
            co_await RunEnd(*this);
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
        wakeWaiters();
    }
    m_running = false;
}
