/*
 * Draws a TrafficHistory as two polylines, up and down, filling the item's area. The item keeps
 * the history and the two colours; a change to either, or the history's changed signal, schedules
 * an update. updatePaintNode then fills a Lines value from the samples and the current size. It
 * hands that value either to a geometry node whose two fixed-size line strips have their vertices
 * rewritten in place, or, on the software renderer, to a render node that paints the same points
 * with a QPainter. An item with no area keeps no node.
 */
#include "pages/home/traffic_graph.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>

#include <algorithm>
#include <array>

namespace {
// One vertex per history sample, so the strips' vertex count and the point arrays never change
// size.
constexpr int kPoints = TrafficHistory::kSamples;
constexpr float kLineWidth = 2;

/// The two lines' points in item coordinates, rewritten for each frame that changed.
struct Lines {
    std::array<QPointF, kPoints> up;
    std::array<QPointF, kPoints> down;
    QColor upColor;
    QColor downColor;

    // Sample i goes to x = width·i/(kPoints−1), so the first point sits on the left edge and the
    // last on the right. y grows downward, so level 1 lands at top and level 0 at top + span.
    // Example: height 100 gives top 1 and span 98, and a sample at half the scale gets y = 1 +
    // 98·0.5 = 50. Without a history every value is 0 against the floor scale, so every point lies
    // on the bottom line.
    void fill(const TrafficHistory *history, const QSizeF &size) {
        const qint64 scale = history ? history->scale() : TrafficHistory::kScaleFloor;
        // Keep half a line inside at the top and bottom edges.
        const qreal top = kLineWidth / 2;
        // Clamped at 0 so an item shorter than the line width puts no point above the top.
        const qreal span = std::max<qreal>(0, size.height() - kLineWidth);
        for (int i = 0; i < kPoints; ++i) {
            const qreal x = size.width() * i / (kPoints - 1);
            const qint64 upValue = history ? history->up(i) : 0;
            const qint64 downValue = history ? history->down(i) : 0;
            up[i] = {x, top + span * (1 - TrafficGraph::level(upValue, scale))};
            down[i] = {x, top + span * (1 - TrafficGraph::level(downValue, scale))};
        }
    }
};

/// The hardware path: a root with two line strips whose geometry is made once.
class LinesNode : public QSGNode {
public:
    LinesNode() {
        // Each strip owns its geometry and material, allocated once here with kPoints vertices;
        // later frames only rewrite the vertex data.
        for (QSGGeometryNode *line : {&m_up, &m_down}) {
            auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_Point2D(), kPoints);
            geometry->setDrawingMode(QSGGeometry::DrawLineStrip);
            geometry->setLineWidth(kLineWidth);
            line->setGeometry(geometry);
            line->setFlag(QSGNode::OwnsGeometry);
            line->setMaterial(new QSGFlatColorMaterial);
            line->setFlag(QSGNode::OwnsMaterial);
            line->setFlag(QSGNode::OwnedByParent, false); // members of this node
            appendChildNode(line);
        }
    }
    // The children are detached before the member nodes are destroyed, so the base node's
    // destructor never reaches them afterwards.
    ~LinesNode() override { removeAllChildNodes(); }

    void update(const Lines &lines) {
        write(m_up, lines.up, lines.upColor);
        write(m_down, lines.down, lines.downColor);
    }

private:
    static void write(QSGGeometryNode &node, const std::array<QPointF, kPoints> &points,
                      const QColor &color) {
        // Writes into the existing vertex buffer; the DirtyGeometry mark is what makes the
        // renderer take the new points.
        QSGGeometry::Point2D *vertices = node.geometry()->vertexDataAsPoint2D();
        for (int i = 0; i < kPoints; ++i)
            vertices[i].set(float(points[i].x()), float(points[i].y()));
        node.markDirty(QSGNode::DirtyGeometry);
        auto *material = static_cast<QSGFlatColorMaterial *>(node.material());
        // The material is marked dirty only when the colour differs, so a frame with unchanged
        // colours only refreshes geometry.
        if (material->color() != color) {
            material->setColor(color);
            node.markDirty(QSGNode::DirtyMaterial);
        }
    }

    QSGGeometryNode m_up;
    QSGGeometryNode m_down;
};

/// The software renderer draws no custom geometry: the same lines through its painter.
class PainterLinesNode : public QSGRenderNode {
public:
    explicit PainterLinesNode(QQuickWindow *window) : m_window(window) {}

    void update(const Lines &lines, const QSizeF &size) {
        m_lines = lines;
        m_size = size;
        markDirty(QSGNode::DirtyMaterial);
    }

    // Asks the window's renderer for its painter on each render; if none is given, nothing is
    // drawn.
    void render(const RenderState *state) override {
        auto *painter = static_cast<QPainter *>(m_window->rendererInterface()->getResource(
            m_window, QSGRendererInterface::PainterResource));
        if (!painter)
            return;
        // Saved and restored around the drawing, so the clip, transform, opacity and pens set here
        // stay out of other nodes' painting.
        painter->save();
        // The clip region is in window coordinates: set it before the item's transform.
        if (const QRegion *clip = state->clipRegion(); clip && !clip->isEmpty())
            painter->setClipRegion(*clip, Qt::ReplaceClip);
        // matrix() maps item coordinates, in which Lines holds its points, to the window.
        painter->setTransform(matrix()->toTransform());
        painter->setOpacity(inheritedOpacity());
        painter->setRenderHint(QPainter::Antialiasing);
        // Down is painted first, so where the lines cross the up line lies on top.
        painter->setPen(QPen(m_lines.downColor, kLineWidth));
        painter->drawPolyline(m_lines.down.data(), kPoints);
        painter->setPen(QPen(m_lines.upColor, kLineWidth));
        painter->drawPolyline(m_lines.up.data(), kPoints);
        painter->restore();
    }
    // Reports no renderer state left changed, in line with the save and restore around the
    // painting.
    StateFlags changedStates() const override { return {}; }
    RenderingFlags flags() const override { return BoundedRectRendering; }
    QRectF rect() const override { return QRectF(QPointF(), m_size); }

private:
    QQuickWindow *m_window;
    Lines m_lines;
    QSizeF m_size;
};
} // namespace

TrafficGraph::TrafficGraph(QQuickItem *parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
}

// The old connection is dropped before a new one is made, so the graph repaints only for its
// current history. A null history leaves no connection, and the lines fall to the bottom.
void TrafficGraph::setHistory(TrafficHistory *history) {
    if (history == m_history)
        return;
    disconnect(m_historyConnection);
    m_history = history;
    if (history)
        m_historyConnection = connect(history, &TrafficHistory::changed, this, &QQuickItem::update);
    emit historyChanged();
    update();
}

void TrafficGraph::setUpColor(const QColor &color) {
    if (color == m_upColor)
        return;
    m_upColor = color;
    emit colorsChanged();
    update();
}

void TrafficGraph::setDownColor(const QColor &color) {
    if (color == m_downColor)
        return;
    m_downColor = color;
    emit colorsChanged();
    update();
}

// Example: 5'000 against the floor scale 10'000 gives 0.5; 25'000 against 10'000 is clamped to 1.
float TrafficGraph::level(qint64 value, qint64 scale) {
    if (value <= 0 || scale <= 0)
        return 0;
    return float(std::min<double>(1.0, double(value) / double(scale)));
}

// Without an area there is nothing to draw, so the old node is deleted and none is returned. The
// next call with a size then builds a new node.
QSGNode *TrafficGraph::updatePaintNode(QSGNode *old, UpdatePaintNodeData *) {
    if (width() <= 0 || height() <= 0) {
        delete old;
        return nullptr;
    }
    Lines lines;
    lines.upColor = m_upColor;
    lines.downColor = m_downColor;
    lines.fill(m_history, size());
    // The backend is checked each frame, and an old node is reused as the same type this check
    // created it as.
    const bool software =
        window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    if (software) {
        auto *node = old ? static_cast<PainterLinesNode *>(old) : new PainterLinesNode(window());
        node->update(lines, size());
        return node;
    }
    auto *node = old ? static_cast<LinesNode *>(old) : new LinesNode;
    node->update(lines);
    return node;
}
