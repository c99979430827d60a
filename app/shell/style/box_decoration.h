/*
 * Declares a plain value type that QML reads through constant properties. The numbers default to
 * zero and the colours start invalid, so a default-constructed decoration has no radius, shadow
 * offset, blur or border. The defaulted equality compares every field; the style test uses it to
 * check that a cached decoration did not change after a resize.
 */
#pragma once

#include <QColor>
#include <QMetaType>
#include <QtQml/qqmlregistration.h>

/// A panel's decoration in pixels: vertical gradient, one drop shadow, per-corner radii and an
/// optional border (borderWidth 0 = none). PanelBackground.qml draws it.
class BoxDecoration {
    Q_GADGET
    QML_VALUE_TYPE(boxDecoration)
    Q_PROPERTY(QColor gradientTop MEMBER gradientTop CONSTANT)
    Q_PROPERTY(QColor gradientBottom MEMBER gradientBottom CONSTANT)
    Q_PROPERTY(QColor shadowColor MEMBER shadowColor CONSTANT)
    Q_PROPERTY(qreal shadowOffsetX MEMBER shadowOffsetX CONSTANT)
    Q_PROPERTY(qreal shadowOffsetY MEMBER shadowOffsetY CONSTANT)
    Q_PROPERTY(qreal shadowBlur MEMBER shadowBlur CONSTANT)
    Q_PROPERTY(qreal radiusTopLeft MEMBER radiusTopLeft CONSTANT)
    Q_PROPERTY(qreal radiusTopRight MEMBER radiusTopRight CONSTANT)
    Q_PROPERTY(qreal radiusBottomLeft MEMBER radiusBottomLeft CONSTANT)
    Q_PROPERTY(qreal radiusBottomRight MEMBER radiusBottomRight CONSTANT)
    Q_PROPERTY(QColor borderColor MEMBER borderColor CONSTANT)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth CONSTANT)

public:
    QColor gradientTop;
    QColor gradientBottom;
    QColor shadowColor;
    qreal shadowOffsetX = 0;
    qreal shadowOffsetY = 0;
    qreal shadowBlur = 0;
    qreal radiusTopLeft = 0;
    qreal radiusTopRight = 0;
    qreal radiusBottomLeft = 0;
    qreal radiusBottomRight = 0;
    QColor borderColor;
    qreal borderWidth = 0;

    bool operator==(const BoxDecoration &) const = default;
};
// Registers the type with the meta-type system so it can be held in a QVariant and passed as a
// property value.
Q_DECLARE_METATYPE(BoxDecoration)
