#pragma once

#include "engine/latency_test_mixin.h"
#include "pages/proxy/proxy_node_model.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

/// The latency part of a node row: one test when the row is created (through the latency
/// mixin), the text and colour to draw, and the end of the row telling the mixin.
class ProxyItemLatency : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    /// The node's decoded name; read once, when the row is complete.
    Q_PROPERTY(QString nodeName READ nodeName WRITE setNodeName NOTIFY nodeNameChanged)
    Q_PROPERTY(QString text READ text NOTIFY latencyChanged)
    Q_PROPERTY(QColor color READ color NOTIFY latencyChanged)
    /// Where the row's result also goes (the page's rows, for sorting and "test all").
    Q_PROPERTY(ProxyNodeModel *results READ results WRITE setResults NOTIFY resultsChanged)

public:
    explicit ProxyItemLatency(QObject *parent = nullptr);
    ~ProxyItemLatency() override;

    QString nodeName() const { return m_nodeName; }
    void setNodeName(const QString &name);
    ProxyNodeModel *results() const { return m_results; }
    void setResults(ProxyNodeModel *results);
    QString text() const;
    QColor color() const;
    std::optional<double> latencyInMs() const;
    /// The delay service's status for the node's last test ("unsupported": cannot be dialled).
    std::optional<QString> status() const;

    /// Starts the test (QML calls this when the row is complete).
    void classBegin() override {}
    void componentComplete() override;

    /// What rows test through; empty means the engine's testProxy (benchmarks, tests).
    static void setTester(LatencyTestMixin::Tester tester);
    static LatencyTestMixin::Tester tester();
    /// Tests started since the process began (benchmarks check virtualisation with it).
    static int startedTests();

signals:
    void nodeNameChanged();
    void latencyChanged();
    void resultsChanged();

private:
    void report();

    QString m_nodeName;
    QPointer<ProxyNodeModel> m_results;
    QPointer<LatencyTestMixin> m_mixin;
};
