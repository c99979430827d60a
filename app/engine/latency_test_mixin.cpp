/*
 * Turns one latency test per node row into the value to show. initState launches doTestLatency as
 * a background task, which awaits the tester and stores the converted latency and status. It then
 * emits redrawRequested unless dispose ran meanwhile.
 */
#include "engine/latency_test_mixin.h"

#include "engine/clash_engine.h"
#include "platform/background_task.h"
#include "platform/custom_debug_print.h"

#include <QPointer>

#include <cmath>

LatencyTestMixin::LatencyTestMixin(QString latencyNodeName, Tester tester, QObject *parent)
    : QObject(parent), m_name(std::move(latencyNodeName)), m_tester(std::move(tester)) {
    // An empty tester falls back to the engine singleton's testProxy, looked up when the test
    // runs.
    if (!m_tester)
        m_tester = [](QString name) { return ClashEngine::getInstance()->testProxy(name); };
}

std::optional<double> LatencyTestMixin::latencyFrom(const QMap<QString, DelayModel> &answer,
                                                    const QString &name) {
    const auto it = answer.constFind(name);
    if (it == answer.constEnd())
        return 65535.0;
    // Example: an entry with delay 301 gives 150.0; a missing entry gives 65535.0, and an entry
    // with no delay gives no value.
    if (!it->delay)
        return std::nullopt;
    return std::floor(*it->delay / 2);
}

void LatencyTestMixin::initState() {
    customDebugPrint(QStringLiteral("NodeItemWidget ") + m_name + QStringLiteral(" initState"));
    BackgroundTask::start(doTestLatency(), QStringLiteral("latency test of ") + m_name);
}

void LatencyTestMixin::dispose() {
    customDebugPrint(QStringLiteral("NodeItemWidget ") + m_name + QStringLiteral(" dispose"));
    m_disposed = true;
}

QCoro::Task<std::optional<double>> LatencyTestMixin::doTestLatency() {
    QPointer<LatencyTestMixin> self(this);
    const QString name = m_name;
    // A coroutine lambda lives in its closure: keep a copy in this frame in case the row goes.
    const Tester tester = m_tester;
    const QMap<QString, DelayModel> answer = co_await tester(name);
    // The QPointer reports a deleted row: the result is still returned, but no member of the gone
    // object is touched.
    if (!self)
        co_return latencyFrom(answer, name);
    measuredLatency = latencyFrom(answer, name);
    // value() on a missing name yields a default-constructed DelayModel, so its default status is
    // stored then.
    measuredStatus = answer.value(name).status;
    if (!m_disposed)
        emit redrawRequested();
    co_return std::optional<double>(measuredLatency);
}
