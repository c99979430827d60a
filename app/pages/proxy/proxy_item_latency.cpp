/*
 * Gives a QML node row its latency state. Once the row is complete and has a name,
 * componentComplete creates a LatencyTestMixin with the process-wide tester. Each redraw request
 * from the mixin both refreshes the row's text and colour and copies the result into the results
 * model. Static accessors share the tester override and a started-test count across all rows.
 */
#include "pages/proxy/proxy_item_latency.h"

#include "pages/proxy/latency_text.h"

namespace {
LatencyTestMixin::Tester &testerOverride() {
    static LatencyTestMixin::Tester tester;
    return tester;
}
int &startedCount() {
    static int count = 0;
    return count;
}
} // namespace

ProxyItemLatency::ProxyItemLatency(QObject *parent) : QObject(parent) {}

ProxyItemLatency::~ProxyItemLatency() {
    // Tells the mixin that the row is ending. The QPointer is null if no mixin was made or if it
    // is already gone.
    if (m_mixin)
        m_mixin->dispose();
}

void ProxyItemLatency::setNodeName(const QString &name) {
    if (name == m_nodeName)
        return;
    m_nodeName = name;
    emit nodeNameChanged();
}

void ProxyItemLatency::setResults(ProxyNodeModel *results) {
    if (results == m_results)
        return;
    m_results = results;
    emit resultsChanged();
}

void ProxyItemLatency::report() {
    if (m_results && m_mixin)
        m_results->setMeasured(m_nodeName, {m_mixin->measuredLatency, m_mixin->measuredStatus});
}

std::optional<double> ProxyItemLatency::latencyInMs() const {
    return m_mixin ? m_mixin->latencyInMs() : std::nullopt;
}

QString ProxyItemLatency::text() const {
    return LatencyText::text(latencyInMs(), status());
}

QColor ProxyItemLatency::color() const {
    return LatencyText::color(latencyInMs(), status());
}

std::optional<QString> ProxyItemLatency::status() const {
    return m_mixin ? m_mixin->measuredStatus : std::nullopt;
}

void ProxyItemLatency::componentComplete() {
    // Runs at most once per row, and only with a name. A name set after completion never starts a
    // test.
    if (m_mixin || m_nodeName.isEmpty())
        return;
    m_mixin = new LatencyTestMixin(m_nodeName, testerOverride(), this);
    connect(m_mixin, &LatencyTestMixin::redrawRequested, this, &ProxyItemLatency::latencyChanged);
    connect(m_mixin, &LatencyTestMixin::redrawRequested, this, &ProxyItemLatency::report);
    ++startedCount();
    m_mixin->initState();
}

void ProxyItemLatency::setTester(LatencyTestMixin::Tester tester) {
    testerOverride() = std::move(tester);
}

LatencyTestMixin::Tester ProxyItemLatency::tester() {
    return testerOverride();
}

int ProxyItemLatency::startedTests() {
    return startedCount();
}
