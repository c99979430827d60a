/*
 * Paints a vector or raster asset into a QML item. paint() sizes a buffer in device pixels, and
 * render() draws the file into it centred with its aspect ratio kept. When a colour is set, every
 * drawn pixel then takes that colour and keeps its own alpha. Setting the source or the colour
 * repaints only when the value actually changes.
 */
#include "shell/style/svg_icon.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

namespace {

QString localPath(const QUrl &url) {
    if (url.scheme() == u"qrc") {
        // For example, qrc:/assets/images/x.svg becomes :/assets/images/x.svg, the resource form
        // that QSvgRenderer and QImage read; other non-file URLs are passed on as their text.
        return QStringLiteral(":") + url.path();
    }
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

} // namespace

SvgIcon::SvgIcon(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void SvgIcon::setSource(const QUrl &source) {
    if (source == m_source) {
        return;
    }
    m_source = source;
    emit sourceChanged();
    update();
}

void SvgIcon::setColor(const QColor &color) {
    if (color == m_color) {
        return;
    }
    m_color = color;
    emit colorChanged();
    update();
}

QImage SvgIcon::render(const QUrl &source, const QSize &size, const QColor &color) {
    if (size.isEmpty() || source.isEmpty()) {
        return {};
    }
    const QString path = localPath(source);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The extension alone picks the reader: any other file is loaded as a raster image.
    if (path.endsWith(u".svg", Qt::CaseInsensitive)) {
        QSvgRenderer renderer(path);
        if (!renderer.isValid()) {
            return {};
        }
        // Keep the aspect ratio, centred.
        QSizeF drawn = renderer.defaultSize().scaled(size, Qt::KeepAspectRatio);
        // For example, an SVG with a default size of 24×12 drawn into 32×32 scales to 32×16 and is
        // placed at y = 8.
        const QRectF target((size.width() - drawn.width()) / 2,
                            (size.height() - drawn.height()) / 2, drawn.width(), drawn.height());
        renderer.render(&painter, target);
    } else {
        const QImage raster(path);
        if (raster.isNull()) {
            return {};
        }
        const QImage scaled = raster.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage((size.width() - scaled.width()) / 2,
                          (size.height() - scaled.height()) / 2, scaled);
    }
    if (color.isValid()) {
        // SourceIn keeps the alpha already drawn and replaces the colour, so transparent pixels
        // stay transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    return image;
}

void SvgIcon::paint(QPainter *painter) {
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // On a 2× screen a 24×24 item renders a 48×48 image; giving the image that ratio makes it draw
    // back at 24×24 logical pixels.
    const QSize pixels = (size() * dpr).toSize();
    QImage image = render(m_source, pixels, m_color);
    if (image.isNull()) {
        return;
    }
    image.setDevicePixelRatio(dpr);
    painter->drawImage(QPointF(0, 0), image);
}
