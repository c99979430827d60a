#pragma once

#include "engine/latency_test_mixin.h"
#include "pages/proxy/node_order.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

/// "Test all" on a node page: each node tested the way its row tests it, at most kMaxRunning
/// at once and the rest waiting their turn, each result handed on as it arrives.
class NodeLatencyBatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRunning = 16;

    explicit NodeLatencyBatch(QObject *parent = nullptr);

    /// Tests each distinct name once; false (and nothing started) while a round still runs.
    /// An empty tester means the rows' own (ProxyItemLatency::tester()).
    bool start(const QStringList &names, LatencyTestMixin::Tester tester = {});
    bool isRunning() const { return m_running > 0 || !m_waiting.isEmpty(); }
    /// The most tests that ran at the same time in this object's life.
    int peakRunning() const { return m_peak; }

signals:
    void measured(const QString &name, const NodeOrder::Measured &result);
    void runningChanged();

private:
    void startWaiting();
    QCoro::Task<void> testOne(QString name);

    LatencyTestMixin::Tester m_tester;
    QStringList m_waiting;
    int m_running = 0;
    int m_peak = 0;
};
