/*
 * Runs a round of latency tests over node names with bounded concurrency. start queues each
 * distinct name, and startWaiting launches coroutines until kMaxRunning are in flight. Each
 * finishing testOne reports its result, frees its slot and refills from the queue. runningChanged
 * fires once when a non-empty round begins and once when its last test ends.
 */
#include "pages/proxy/node_latency_batch.h"

#include "pages/proxy/proxy_item_latency.h"
#include "platform/background_task.h"

#include <QPointer>
#include <QSet>

NodeLatencyBatch::NodeLatencyBatch(QObject *parent) : QObject(parent) {}

bool NodeLatencyBatch::start(const QStringList &names, LatencyTestMixin::Tester tester) {
    if (isRunning())
        return false;
    m_tester = tester ? std::move(tester) : ProxyItemLatency::tester();
    QSet<QString> seen;
    for (const QString &name : names)
        if (!name.isEmpty() && !seen.contains(name)) {
            seen.insert(name);
            m_waiting.append(name);
        }
    if (m_waiting.isEmpty())
        return true;
    emit runningChanged();
    startWaiting();
    return true;
}

void NodeLatencyBatch::startWaiting() {
    while (m_running < kMaxRunning && !m_waiting.isEmpty()) {
        ++m_running;
        m_peak = std::max(m_peak, m_running);
        BackgroundTask::start(testOne(m_waiting.takeFirst()),
                              QStringLiteral("latency test of all nodes"));
    }
}

QCoro::Task<void> NodeLatencyBatch::testOne(QString name) {
    // The batch may be destroyed while the test is awaited or inside a measured slot, so the guard
    // is checked after each and no member of a freed object is touched.
    QPointer<NodeLatencyBatch> self(this);
    LatencyTestMixin test(name, m_tester);
    NodeOrder::Measured result;
    try {
        co_await test.doTestLatency();
        result = {test.measuredLatency, test.measuredStatus};
    } catch (...) {
        // A test that threw counts as failed; the round must still move on.
        result = {65535.0, std::nullopt};
    }
    if (!self)
        co_return;
    --m_running;
    emit measured(name, result);
    if (!self)
        co_return;
    startWaiting();
    if (!isRunning())
        emit runningChanged();
}
