#pragma once

#include "engine/delay_model.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

/// A node row's latency: one test when the row is created, the delay service's answer turned
/// into the milliseconds to show, and a redraw request while the row is still shown.
class LatencyTestMixin : public QObject {
    Q_OBJECT
public:
    using Tester = std::function<QCoro::Task<QMap<QString, DelayModel>>(QString)>;

    /// latencyNodeName is the node's decoded name; the tester defaults to the engine's testProxy.
    explicit LatencyTestMixin(QString latencyNodeName, Tester tester = {},
                              QObject *parent = nullptr);

    /// The node's answer as shown: no entry → 65535.0, an entry without delay → absent,
    /// else the delay halved and rounded down.
    static std::optional<double> latencyFrom(const QMap<QString, DelayModel> &answer,
                                             const QString &name);

    QString latencyNodeName() const { return m_name; }
    /// Absent until the first test finished (and when the service sent no delay).
    std::optional<double> latencyInMs() const { return measuredLatency; }

    /// The row was created: logs and starts the test without waiting.
    void initState();
    /// The row was removed: a result arriving later is kept but not drawn.
    void dispose();
    QCoro::Task<std::optional<double>> doTestLatency();

    std::optional<double> measuredLatency;
    /// The "status" of the node's last answer ("ok", "timeout", "error", "unsupported" for a
    /// node the core cannot dial); absent until then.
    std::optional<QString> measuredStatus;

signals:
    /// The row should draw itself again.
    void redrawRequested();

private:
    QString m_name;
    Tester m_tester;
    bool m_disposed = false;
};
