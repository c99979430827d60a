#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

/// An SVG (or raster) asset drawn at the item's size, optionally recoloured: every drawn pixel
/// takes `color` and keeps its own coverage. Our line icons are white, so the same file serves
/// the orange upload and the green download arrow.
///
///   SvgIcon { source: "qrc:/assets/images/up_arrow.svg"; color: "#FE9D08"; width: 24; height: 24 }
class SvgIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    /// Invalid (the default) = the picture's own colours.
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit SvgIcon(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

    /// The picture at size, recoloured when color is valid; null when source cannot be read.
    static QImage render(const QUrl &source, const QSize &size, const QColor &color);

signals:
    void sourceChanged();
    void colorChanged();

private:
    QUrl m_source;
    QColor m_color;
};
