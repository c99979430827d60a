#pragma once

#include "pages/home/traffic_history.h"

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

/// A small line graph of a TrafficHistory: up and down speed over the ring's samples, scaled
/// to the history's scale. Drawn by the scene graph: two line strips of fixed size whose
/// vertices are rewritten in place (a painter node on the software renderer).
class TrafficGraph : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TrafficHistory *history READ history WRITE setHistory NOTIFY historyChanged)
    Q_PROPERTY(QColor upColor READ upColor WRITE setUpColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor downColor READ downColor WRITE setDownColor NOTIFY colorsChanged)

public:
    explicit TrafficGraph(QQuickItem *parent = nullptr);

    TrafficHistory *history() const { return m_history; }
    void setHistory(TrafficHistory *history);
    QColor upColor() const { return m_upColor; }
    void setUpColor(const QColor &color);
    QColor downColor() const { return m_downColor; }
    void setDownColor(const QColor &color);

    /// Height of sample i above the bottom edge as a share of the height (0 ... 1).
    static float level(qint64 value, qint64 scale);

signals:
    void historyChanged();
    void colorsChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private:
    QPointer<TrafficHistory> m_history;
    QMetaObject::Connection m_historyConnection;
    QColor m_upColor = QColor(0xFFFE9D08);
    QColor m_downColor = QColor(0xFF23D99A);
};
